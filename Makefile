# make run  - install what is missing, build an optimised binary, start Quorbel
# make test - install what is missing, build with sanitizers, run every test
# Clang: it compiles this code base about twice as fast as GCC at -O0 with the sanitizers.
JOBS ?= $(shell nproc)

.PHONY: run test deps build-release build-test clean

deps:
	@scripts/install-deps

build-release: deps
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORBEL_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-release -j $(JOBS) --target quorbel

run: build-release
	./build-release/src/quorbel

build-test: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORBEL_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++
	cmake --build build -j $(JOBS)

test: build-test
	cd build && ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf build build-release
