#!/usr/bin/env bash
# The Debian packages as a fleet machine gets them. Builds them with
# scripts/package.sh, checks them with lintian (no error), installs them with
# dpkg -i into a fresh Debian 12 root and there runs the installed hwcheck,
# builds the C example of docs/api.md with pkg-config and with a CMake project
# against the -dev package, unpacks the i386 library beside the amd64 one, verifies the
# systemd units, runs the service's command line as the unit would and
# checks the file it writes with promtool and with node_exporter on
# 127.0.0.1.
#
# The fresh root is made with debootstrap from the mirror this machine's apt
# uses, once, and kept in WORK_DIR/debian12 (about 50 s; 370 MB); every run
# installs into a copy of it, removed when the test passes. Making the root and entering it
# need root; without, the packages are unpacked with dpkg-deb -x instead and
# used from there (what needs the root's own compiler and systemd is left
# out, and the test says so).
#
# package_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$2
here=$source_dir/tests/packaging
mkdir -p "$work"
work=$(cd "$work" && pwd)

step_start=$SECONDS
step() { echo "== $* ($((SECONDS - step_start)) s so far)"; }
fail() { echo "error: $*" >&2; exit 1; }

step "scripts/package.sh"
mapfile -t debs < <("$source_dir/scripts/package.sh")
for name in libhwselftest1 libhwselftest-dev hwcheck; do
  for arch in amd64 i386; do
    printf '%s\n' "${debs[@]}" | grep -q "/${name}_[^_]*_${arch}\.deb$" ||
      fail "no ${name} package for $arch among: ${debs[*]}"
  done
done
deb() { printf '%s\n' "${debs[@]}" | grep "/${1}_[^_]*_${2}\.deb$" | sed "s|^|$source_dir/|"; }

step "lintian"
deb_paths=()
for d in "${debs[@]}"; do deb_paths+=("$source_dir/$d"); done
lintian --allow-root --tag-display-limit 0 "${deb_paths[@]}" >"$work/lintian.log" 2>&1 || true
if grep -q '^E: ' "$work/lintian.log"; then
  cat "$work/lintian.log"; fail "lintian found errors"
fi
grep -c '^W: ' "$work/lintian.log" | sed 's/$/ lintian warnings (none is an error)/'

# The package files hold what a consumer needs and nothing of the build
# machine.
for d in "${debs[@]}"; do
  if dpkg-deb --fsys-tarfile "$source_dir/$d" | tar -xO 2>/dev/null | grep -aq "$source_dir"; then
    fail "$d holds the path of the source tree"
  fi
done

step "the 64-bit and the 32-bit build installed into one prefix"
# With cmake --install from the packages' build trees, staged under DESTDIR.
# The libraries, CMake packages and .pc files keep apart in their multiarch
# directories; the other word size's hwcheck is refused, not written over.
stage=$work/shared-prefix
rm -rf "$stage"
install_into_stage() {
  DESTDIR=$stage cmake --install "$source_dir/build/package-x86_64" --prefix /opt/hwselftest &&
  for component in runtime development; do
    DESTDIR=$stage cmake --install "$source_dir/build/package-i386" --prefix /opt/hwselftest \
      --component $component || return 1
  done
}
install_into_stage >"$work/shared-prefix.log" 2>&1 || {
  cat "$work/shared-prefix.log"; fail "installing both builds into one prefix failed"; }
shared=$stage/opt/hwselftest
for tuple in x86_64-linux-gnu i386-linux-gnu; do
  for file in libhwselftest.so.1.0.0 pkgconfig/hwselftest.pc cmake/hwselftest/hwselftestConfig.cmake; do
    [ -f "$shared/lib/$tuple/$file" ] || fail "lib/$tuple/$file missing from the shared prefix"
  done
done
file -L "$shared/lib/i386-linux-gnu/libhwselftest.so" | grep -q 'ELF 32-bit' || fail "the i386 library is not 32-bit"
file -L "$shared/lib/x86_64-linux-gnu/libhwselftest.so" | grep -q 'ELF 64-bit' || fail "the 64-bit library is not 64-bit"
if DESTDIR=$stage cmake --install "$source_dir/build/package-i386" --prefix /opt/hwselftest \
     --component hwcheck >"$work/refused.log" 2>&1; then
  fail "the 32-bit hwcheck was installed over the 64-bit one"
fi
grep -q 'is not a 32-bit hwcheck' "$work/refused.log" || { cat "$work/refused.log"; fail "no reason given"; }
file "$shared/bin/hwcheck" | grep -q 'ELF 64-bit' || fail "bin/hwcheck is no longer the 64-bit one"
# Each word size's consumer finds its own CMake package there (a 32-bit one
# through CMAKE_LIBRARY_ARCHITECTURE, which the i386 toolchain file sets).
consumer=$work/shared-consumer
rm -rf "$consumer"
mkdir -p "$consumer"
sh "$here/readme_example.sh" "$source_dir/docs/api.md" c "## The C interface" >"$consumer/host.c"
cp "$here/consumer/CMakeLists.txt" "$consumer/"
for word_size in 64 32; do
  set -- -S "$consumer" -B "$consumer/build$word_size" -DCMAKE_PREFIX_PATH="$shared"
  [ $word_size = 64 ] || set -- "$@" -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-i386.cmake"
  cmake "$@" >"$consumer/build.log" 2>&1 || {
    cat "$consumer/build.log"; fail "no package found for a $word_size-bit consumer"; }
  found=$(sed -n 's/^hwselftest_DIR:PATH=//p' "$consumer/build$word_size/CMakeCache.txt")
  case "$word_size:$found" in
    64:"$shared"/lib/x86_64-linux-gnu/cmake/hwselftest|32:"$shared"/lib/i386-linux-gnu/cmake/hwselftest) ;;
    *) fail "a $word_size-bit consumer found $found" ;;
  esac
done
rm -rf "$consumer" "$stage"

# The mirror of Debian 12 that this machine's apt uses.
mirror() {
  { awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
                      if ($(i + 1) == "bookworm") { print $i; exit } }' /etc/apt/sources.list 2>/dev/null
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk 'BEGIN { RS = "" } /Suites:[^\n]*bookworm( |\n|$)/ && !/Suites:[^\n]*bookworm-/ || /Suites:[^\n]* bookworm( |\n|$)/ {
             if (match($0, /URIs: *[^ \n]+/)) { s = substr($0, RSTART, RLENGTH); sub(/URIs: */, "", s); print s; exit } }' "$f"
    done; } | head -n 1
}

base=$work/debian12
fresh_root=0
if [ "$(id -u)" -eq 0 ] && command -v debootstrap >/dev/null; then
  if [ ! -f "$base/.complete" ]; then
    step "debootstrap Debian 12 into $base (once)"
    url=$(mirror)
    [ -n "$url" ] || fail "no Debian 12 mirror in this machine's apt sources"
    rm -rf "$base"
    debootstrap --variant=minbase --include=gcc,libc6-dev,make,cmake,pkgconf,systemd \
      bookworm "$base" "$url" >"$work/debootstrap.log" 2>&1 || {
      tail -n 20 "$work/debootstrap.log"; fail "debootstrap failed"; }
    # What the tests never read: the downloaded packages, apt's lists,
    # translations, manuals and documents (about 230 of 600 MB).
    rm -rf "$base"/var/cache/apt/archives/*.deb "$base"/var/lib/apt/lists/* \
           "$base"/usr/share/locale/* "$base"/usr/share/man/* "$base"/usr/share/doc/*
    touch "$base/.complete"
  fi
  fresh_root=1
fi

root=$work/root
rm -rf "$root"
if [ "$fresh_root" -eq 1 ]; then
  step "dpkg -i into a copy of the fresh root"
  cp -a "$base" "$root"
  mkdir -p "$root/tmp/packages"
  cp "$(deb libhwselftest1 amd64)" "$(deb libhwselftest-dev amd64)" "$(deb hwcheck amd64)" \
     "$(deb libhwselftest1 i386)" "$(deb libhwselftest-dev i386)" "$root/tmp/packages/"
  in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
  in_root sh -c 'dpkg -i /tmp/packages/*_amd64.deb' >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"; fail "dpkg -i failed"; }
  [ -L "$root/etc/systemd/system/timers.target.wants/hwcheck.timer" ] ||
    fail "installing hwcheck did not enable hwcheck.timer"

  step "the i386 library beside the amd64 one"
  # Unpacked only: its dependencies (the i386 C and C++ runtimes) are not in
  # the root. dpkg refuses files that a Multi-Arch: same package shares with
  # its other architecture unless they are the same bytes.
  in_root dpkg --add-architecture i386
  in_root sh -c 'dpkg --unpack /tmp/packages/*_i386.deb' >>"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"; fail "the i386 packages do not unpack beside the amd64 ones"; }
  for arch in x86_64 i386; do
    [ -f "$root/usr/lib/$arch-linux-gnu/libhwselftest.so.1.0.0" ] || fail "no $arch library"
    [ -f "$root/usr/lib/$arch-linux-gnu/pkgconfig/hwselftest.pc" ] || fail "no $arch .pc file"
  done
  file -L "$root/usr/lib/i386-linux-gnu/libhwselftest.so.1" | grep -q 'ELF 32-bit' ||
    fail "the i386 library is not 32-bit"
  file -L "$root/usr/lib/x86_64-linux-gnu/libhwselftest.so.1" | grep -q 'ELF 64-bit' ||
    fail "the amd64 library is not 64-bit"

  step "the installed hwcheck"
  in_root hwcheck cpu >"$work/hwcheck.out" || { cat "$work/hwcheck.out"; fail "hwcheck cpu failed"; }
  grep -q '^CPU check: passed' "$work/hwcheck.out" || { cat "$work/hwcheck.out"; fail "unexpected output"; }

  step "a C program (pkg-config) and a CMake project against libhwselftest-dev"
  mkdir -p "$root/tmp/consumer"
  cp "$here/consumer/CMakeLists.txt" "$root/tmp/consumer/"
  sh "$here/readme_example.sh" "$source_dir/docs/api.md" c "## The C interface" >"$root/tmp/consumer/host.c"
  # shellcheck disable=SC2016 # expanded by the shell in the root
  in_root sh -c 'cd /tmp/consumer && cc -std=c11 -o host_pc host.c $(pkg-config --cflags --libs hwselftest) && ./host_pc' \
    >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "the pkg-config consumer failed"; }
  in_root sh -c 'cmake -S /tmp/consumer -B /tmp/consumer/build && cmake --build /tmp/consumer/build && /tmp/consumer/build/host' \
    >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "the CMake consumer failed"; }
  grep -q '"class":"CPUCheck"' "$work/consumer.log" || { cat "$work/consumer.log"; fail "no report"; }

  step "systemd-analyze verify"
  systemd-analyze verify --root="$root" hwcheck.service hwcheck.timer >"$work/verify.log" 2>&1 || {
    cat "$work/verify.log"; fail "systemd-analyze verify failed"; }
  [ ! -s "$work/verify.log" ] || { cat "$work/verify.log"; fail "systemd-analyze verify warned"; }
  unit=$root/lib/systemd/system/hwcheck.service
  run_service() { in_root sh -c "$1"; }
else
  step "no fresh root (needs root and debootstrap): the packages unpacked with dpkg-deb -x"
  mkdir -p "$root"
  for d in "$(deb libhwselftest1 amd64)" "$(deb hwcheck amd64)"; do dpkg-deb -x "$d" "$root"; done
  unit=$root/lib/systemd/system/hwcheck.service
  # The unit's paths, under the unpacked tree.
  run_service() {
    local command=${1//\/usr\/bin\//$root/usr/bin/}
    LD_LIBRARY_PATH=$root/usr/lib/x86_64-linux-gnu sh -c "${command//\/var\//$root/var/}"
  }
  echo "left out: dpkg -i, the consumer builds, the i386 library beside the amd64 one, systemd-analyze verify"
fi

step "the service's command line"
grep -qx 'Type=oneshot' "$unit" || fail "hwcheck.service is not Type=oneshot"
command=$(sed -n 's/^ExecStart=//p' "$unit")
textfile=$(sed -n 's/^ReadWritePaths=//p' "$unit")
[ "$textfile" = /var/lib/prometheus/node-exporter ] || fail "the unit writes into $textfile"
case $command in *"--output $textfile/"*) ;; *) fail "the unit does not write with --output: $command";; esac
run_service "$command" || fail "the service's command failed: $command"
prom=$(find "$root$textfile" -name '*.prom')
if [ -z "$prom" ] || [ "$(echo "$prom" | wc -l)" -ne 1 ]; then
  fail "expected one file in $textfile: $prom"
fi
leftovers=$(find "$root$textfile" -mindepth 1 ! -name '*.prom')
[ -z "$leftovers" ] || fail "leftovers in $textfile: $leftovers"
promtool check metrics <"$prom" >"$work/promtool.log" 2>&1 || {
  cat "$work/promtool.log"; fail "promtool check metrics failed"; }
grep -q '^hwselftest_check_passed{.*check="memory".*} 1$' "$prom" || { cat "$prom"; fail "no passing memory check"; }

step "node_exporter on 127.0.0.1 over the textfile directory"
python3 "$here/scrape_textfiles.py" prometheus-node-exporter "$root$textfile" "$work/scrape.txt" ||
  fail "node_exporter found problems"
grep -q '^hwselftest_check_passed{.*check="cpu".*} 1$' "$work/scrape.txt" || {
  cat "$work/scrape.txt"; fail "the scrape has no hwcheck series"; }

rm -rf "$root"
step "done"
