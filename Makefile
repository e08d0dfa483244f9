# make run       - install what is missing, build an optimised binary, start Quorbel
# make test      - install what is missing, build with sanitizers, run every test
# make install   - build the optimised binary and install it under PREFIX (/usr/local)
# make check-gcc - build everything with GCC as well: the test build stops at any warning
# Clang: it compiles this code base about twice as fast as GCC at -O0 with the sanitizers.
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local

.PHONY: run test deps app-deps build-release build-test install check-gcc clean

deps:
	@scripts/install-deps

# make run and make install need none of the test tools.
app-deps:
	@scripts/install-deps --app

# The install prefix is not part of the build: `make install PREFIX=...` after
# `make run` builds nothing again.
build-release: app-deps
	cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORBEL_TESTS=OFF -DCMAKE_CXX_COMPILER=clang++
	cmake --build build-release -j $(JOBS) --target quorbel

run: build-release
	./build-release/src/quorbel

build-test: deps
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORBEL_SANITIZE=ON -DQUORBEL_SHARED_LIBS=ON -DQUORBEL_WERROR=ON \
		-DCMAKE_CXX_COMPILER=clang++ -DQUORBEL_LINKER=lld
	cmake --build build -j $(JOBS)

test: build-test
	cd build && ctest --output-on-failure -j $(JOBS)

# With sudo when PREFIX is not the user's to write.
install: build-release
	@if [ "$$(id -u)" -eq 0 ] || [ -w "$(PREFIX)" ]; then cmake --install build-release --prefix "$(PREFIX)"; \
	else sudo cmake --install build-release --prefix "$(PREFIX)"; fi

check-gcc: deps
	cmake -S . -B build-gcc -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUORBEL_SHARED_LIBS=ON -DQUORBEL_WERROR=ON -DCMAKE_CXX_COMPILER=g++
	cmake --build build-gcc -j $(JOBS)

clean:
	rm -rf build build-release build-gcc
