#!/usr/bin/env bash
# Makes a scratch home's recent projects for the benchmarks' fake GitHub: R
# clones whose origins are github.com/acme/repo-0 ... repo-(R-1), in a folder
# outside /tmp (the application leaves out recent folders there), named by a
# Claude Code prompt history in HOME/.claude. Prints the projects' folder, for
# the caller to remove.
#
#   bench/github-home.sh HOME R
set -euo pipefail

home=$1
repos=$2
projects=$(mktemp -d /var/tmp/quorbel-bench-projects-XXXXXX)
mkdir -p "$home/.claude/projects"
now=$(($(date +%s) * 1000))
for ((k = 0; k < repos; k++)); do
  dir="$projects/repo-$k"
  git init -q "$dir"
  git -C "$dir" remote add origin "https://github.com/acme/repo-$k.git"
  printf '{"display":"bench","project":"%s","timestamp":%d}\n' "$dir" "$((now - k * 1000))" >>"$home/.claude/history.jsonl"
done
echo "$projects"
