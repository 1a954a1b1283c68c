#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages as a fleet machine gets them. Builds them with
# scripts/package.sh from the build trees build/x86_64 and build/i386, checks
# them with lintian (every tag, none but initial-upload-closes-no-bugs),
# installs them with dpkg -i into a fresh Debian 12 root and there runs the
# installed hwcheck, builds the C example of docs/api.md with pkg-config and
# with a CMake project against the -dev package, unpacks the i386 library
# beside the amd64 one, checks the systemd units (systemd-analyze verify, and
# security: an exposure of at most 3.0), runs each service's command line as
# its unit would and checks the files with promtool and with node_exporter on
# 127.0.0.1, follows the documents' links, upgrades to a build of another
# version and revision, and removes and purges everything, which must leave
# the root as it was.
#
# The fresh root is made once with mmdebstrap from the Debian archive this
# machine's apt uses (fresh_root.sh; it needs that archive: the test says so
# and is skipped when it cannot reach it), and kept as a tarball in
# SOURCE_DIR/build/debian_packages/ (about a minute; 120 MB). Every run
# unpacks it into a temporary directory, removed at the end. As root the
# root is entered with chroot; as another user in a user namespace of its
# subordinate ids (unshare --map-auto). Where neither works, the packages
# are unpacked with dpkg-deb -x and used from there (what needs the root's
# own dpkg, compiler and systemd is left out, and the test says so).
#
# The services' command lines run whole checks for the files they write:
# with TEST_DEVICE (the tests' fast_random_device.so) preloaded, so that
# they do not take what this machine's random device costs.
#
# package_test.sh SOURCE_DIR WORK_DIR [TEST_DEVICE]
set -euo pipefail
source_dir=$(cd "$1" && pwd)
work=$2
test_device=${3:-}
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
lintian_check() {
  lintian --allow-root --tag-display-limit 0 -E -I -L '>=pedantic' --display-experimental \
    "$@" >"$work/lintian.log" 2>&1 || true
  # The override of hwcheck's "nott" (packaging/debian/hwcheck/lintian-overrides)
  # is needed or not as GCC lays out the stores of that message, which moves
  # with any change of the code around it; left unused, it is no finding.
  if grep -v -e ': initial-upload-closes-no-bugs ' \
          -e '^I: hwcheck: unused-override spelling-error-in-binary nott not ' \
          -e '^N: 0 hints overridden; 1 unused override$' "$work/lintian.log" | grep -q .; then
    cat "$work/lintian.log"; fail "lintian: tags other than initial-upload-closes-no-bugs"
  fi
  echo "lintian: nothing but initial-upload-closes-no-bugs ($(grep -c . "$work/lintian.log") times)"
}
lintian_check "${deb_paths[@]}"

# The package files hold what a consumer needs and nothing of the build
# machine.
for d in "${debs[@]}"; do
  if dpkg-deb --fsys-tarfile "$source_dir/$d" | tar -xO 2>/dev/null | grep -aq "$source_dir"; then
    fail "$d holds the path of the source tree"
  fi
done

step "the 64-bit and the 32-bit build installed into one prefix"
# With cmake --install from the same build trees, staged under DESTDIR.
# The libraries, CMake packages and .pc files keep apart in their multiarch
# directories; the other word size's hwcheck is refused, not written over;
# nothing of the packages' own (units, documents) comes with them.
stage=$work/shared-prefix
rm -rf "$stage"
install_into_stage() {
  DESTDIR=$stage cmake --install "$source_dir/build/x86_64" --prefix /opt/hwselftest &&
  for component in runtime development; do
    DESTDIR=$stage cmake --install "$source_dir/build/i386" --prefix /opt/hwselftest \
      --component $component || return 1
  done
}
install_into_stage >"$work/shared-prefix.log" 2>&1 || {
  cat "$work/shared-prefix.log"; fail "installing both builds into one prefix failed"; }
shared=$stage/opt/hwselftest
for tuple in x86_64-linux-gnu i386-linux-gnu; do
  for file in libhwselftest.so.1 pkgconfig/hwselftest.pc cmake/hwselftest/hwselftestConfig.cmake; do
    [ -e "$shared/lib/$tuple/$file" ] || fail "lib/$tuple/$file missing from the shared prefix"
  done
done
outside=$(cd "$stage" && find . -mindepth 1 -maxdepth 2 ! -path ./opt ! -path ./opt/hwselftest)
[ -z "$outside" ] || fail "cmake --install wrote outside its prefix: $outside"
[ ! -e "$shared/share/doc" ] || fail "cmake --install installed the packages' documents"
file -L "$shared/lib/i386-linux-gnu/libhwselftest.so" | grep -q 'ELF 32-bit' || fail "the i386 library is not 32-bit"
file -L "$shared/lib/x86_64-linux-gnu/libhwselftest.so" | grep -q 'ELF 64-bit' || fail "the 64-bit library is not 64-bit"
if DESTDIR=$stage cmake --install "$source_dir/build/i386" --prefix /opt/hwselftest \
     --component hwcheck >"$work/refused.log" 2>&1; then
  fail "the 32-bit hwcheck was installed over the 64-bit one"
fi
# (CMake wraps the message where the path makes it long.)
tr -s ' \n' '  ' <"$work/refused.log" | grep -q 'is not a 32-bit hwcheck' || { cat "$work/refused.log"; fail "no reason given"; }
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

# How the root is entered (fresh_root.sh): as root with chroot, as another
# user inside a user namespace that maps root and the subordinate ids. The
# tarball is made once (scripts/test.sh starts that beside its builds; this
# waits for it then).
# shellcheck source=tests/packaging/fresh_root.sh
source "$here/fresh_root.sh"
fresh_root_mode
base=$source_dir/build/debian_packages/debian12.tar
fresh_root=0
[ -f "$base" ] || step "mmdebstrap --mode=$mode: Debian 12 into $base (once)"
status=0
make_fresh_root "$base" || status=$?
case $status in
  0) fresh_root=1 ;;
  3) ;;
  77) exit 77 ;;
  *) fail "the fresh Debian 12 root could not be made" ;;
esac

if [ "$fresh_root" -eq 1 ]; then
  root=$(mktemp -d "${TMPDIR:-/tmp}/hwselftest-root.XXXXXX")
  # shellcheck disable=SC2317 # called by the trap
  remove_root() { "${owner_namespace[@]}" rm -rf "$root"; }
  trap remove_root EXIT
  step "a copy of the fresh root in $root"
  "${owner_namespace[@]}" tar -xf "$base" -C "$root"
  # With a /proc of its own (the RAM test reads /proc/meminfo).
  in_root() {
    "${owner_namespace[@]}" unshare --mount --pid --fork --mount-proc="$root/proc" \
      chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
  }
  # What the root holds before the packages come, to compare with after
  # they are purged (dpkg's own records and logs apart).
  snapshot() {
    in_root find / -xdev \( -path /var/lib/dpkg -o -path /var/log -o -path /var/cache \
      -o -path /tmp -o -path /proc -o -path /dev -o -path /var/lib/systemd/deb-systemd-helper-masked \) \
      -prune -o -print | LC_ALL=C sort
  }
  snapshot >"$work/before.txt"

  step "dpkg -i into the fresh root"
  mkdir -p "$root/tmp/packages"
  cp "$(deb libhwselftest1 amd64)" "$(deb libhwselftest-dev amd64)" "$(deb hwcheck amd64)" \
     "$(deb libhwselftest1 i386)" "$(deb libhwselftest-dev i386)" "$root/tmp/packages/"
  in_root sh -c 'dpkg -i /tmp/packages/*_amd64.deb' >"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"; fail "dpkg -i failed"; }
  [ -L "$root/etc/systemd/system/timers.target.wants/hwcheck.timer" ] ||
    fail "installing hwcheck did not enable hwcheck.timer"
  [ ! -e "$root/etc/systemd/system/timers.target.wants/hwcheck-ram.timer" ] ||
    fail "installing hwcheck enabled hwcheck-ram.timer, which is to stay disabled"

  step "the i386 library beside the amd64 one"
  # Unpacked only: its dependencies (the i386 C and C++ runtimes) are not in
  # the root. dpkg refuses files that a Multi-Arch: same package shares with
  # its other architecture unless they are the same bytes.
  in_root dpkg --add-architecture i386
  in_root sh -c 'dpkg --unpack /tmp/packages/*_i386.deb' >>"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"; fail "the i386 packages do not unpack beside the amd64 ones"; }
  for arch in x86_64 i386; do
    [ -e "$root/usr/lib/$arch-linux-gnu/libhwselftest.so.1" ] || fail "no $arch library"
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
  rm -rf "$root/tmp/consumer"

  step "systemd-analyze verify and security"
  units="hwcheck.service hwcheck.timer hwcheck-ram.service hwcheck-ram.timer"
  # shellcheck disable=SC2086 # the unit names
  systemd-analyze verify --man=no --root="$root" $units >"$work/verify.log" 2>&1 || {
    cat "$work/verify.log"; fail "systemd-analyze verify failed"; }
  [ ! -s "$work/verify.log" ] || { cat "$work/verify.log"; fail "systemd-analyze verify warned"; }
  for service in hwcheck.service hwcheck-ram.service; do
    systemd-analyze security --offline=yes --root="$root" "$service" >"$work/security.log" 2>&1 || true
    exposure=$(sed -n "s/^→ Overall exposure level for $service: \([0-9.]*\) .*/\1/p" "$work/security.log")
    [ -n "$exposure" ] || { cat "$work/security.log"; fail "systemd-analyze security gave no figure for $service"; }
    awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }' || {
      cat "$work/security.log"; fail "$service's exposure is $exposure, above 3.0"; }
    echo "$service: exposure $exposure"
  done
  unit_dir=$root/lib/systemd/system
  preload=()
  if [ -n "$test_device" ]; then
    cp "$test_device" "$root/tmp/test_device.so"
    preload=(env LD_PRELOAD=/tmp/test_device.so)
  fi
  run_service() { in_root "${preload[@]}" sh -c "$1"; }
else
  step "no fresh root (needs root or subordinate ids, and mmdebstrap): the packages unpacked with dpkg-deb -x"
  root=$work/root
  rm -rf "$root"
  mkdir -p "$root"
  for d in "$(deb libhwselftest1 amd64)" "$(deb hwcheck amd64)"; do dpkg-deb -x "$d" "$root"; done
  unit_dir=$root/lib/systemd/system
  # The unit's paths, under the unpacked tree.
  run_service() {
    local command=${1//\/usr\/bin\//$root/usr/bin/}
    env LD_LIBRARY_PATH="$root/usr/lib/x86_64-linux-gnu" ${test_device:+"LD_PRELOAD=$test_device"} \
      sh -c "${command//\/var\//$root/var/}"
  }
  echo "left out: dpkg -i, the consumer builds, the i386 library beside the amd64 one," \
       "systemd-analyze verify and security, the upgrade, removal and purge"
fi

step "the services' command lines"
# Each as its unit runs it (the RAM test on a small size rather than a
# quarter of this machine's memory), into the textfile directory.
textfile=/var/lib/prometheus/node-exporter
for service in hwcheck hwcheck-ram; do
  unit=$unit_dir/$service.service
  grep -qx 'Type=oneshot' "$unit" || fail "$service.service is not Type=oneshot"
  grep -qx "ReadWritePaths=$textfile" "$unit" || fail "$service.service does not write into $textfile"
  command=$(sed -n 's/^ExecStart=//p' "$unit")
  case $command in *"--output $textfile/$service.prom") ;; *) fail "$service.service writes elsewhere: $command";; esac
  [ "$service" = hwcheck ] || command=${command/--size 25%/--size 16M}
  run_service "$command" || fail "the command of $service.service failed: $command"
done
prom=$(cd "$root$textfile" && find . -mindepth 1 | sort | tr '\n' ' ')
[ "$prom" = "./hwcheck-ram.prom ./hwcheck.prom " ] || fail "expected hwcheck.prom and hwcheck-ram.prom in $textfile: $prom"
for file in "$root$textfile"/*.prom; do
  promtool check metrics <"$file" >"$work/promtool.log" 2>&1 || {
    cat "$work/promtool.log"; fail "promtool check metrics failed on $file"; }
done
grep -q '^hwselftest_check_passed{.*check="memory".*} 1$' "$root$textfile/hwcheck.prom" || {
  cat "$root$textfile/hwcheck.prom"; fail "no passing memory check"; }
grep -q '^hwselftest_ram_passed{.*} 1$' "$root$textfile/hwcheck-ram.prom" || {
  cat "$root$textfile/hwcheck-ram.prom"; fail "no passing RAM test"; }

step "node_exporter on 127.0.0.1 over the textfile directory"
python3 "$here/scrape_textfiles.py" prometheus-node-exporter "$root$textfile" "$work/scrape.txt" ||
  fail "node_exporter found problems"
grep -q '^hwselftest_check_passed{.*check="cpu".*} 1$' "$work/scrape.txt" || {
  cat "$work/scrape.txt"; fail "the scrape has no hwcheck series"; }

step "the documents' links"
# Every relative link of the shipped Markdown pages leads to a file of the
# package; links to the headers to where libhwselftest-dev puts them.
doc=$root/usr/share/doc/hwcheck
[ -f "$doc/docs/result-codes.md" ] || fail "docs/result-codes.md is not shipped"
broken=$(cd "$doc" && find . -name '*.md' | while read -r page; do
  { grep -oE '\]\([^)#[:space:]]+' "$page" || true; } | sed 's/^](//' | while read -r target; do
    case $target in
      http://*|https://*|mailto:*) continue ;;
      /*) [ "$fresh_root" -eq 0 ] || [ -e "$root$target" ] || echo "$page -> $target" ;;
      *) [ -e "$(dirname "$page")/$target" ] || echo "$page -> $target" ;;
    esac
  done
done)
[ -z "$broken" ] || fail "links that lead nowhere where the documents are installed: $broken"
[ -f "$root/usr/share/hwcheck/prometheus/hwcheck-alerts.yml" ] || fail "the alert rules are not shipped"

if [ "$fresh_root" -eq 1 ]; then
  step "a build of version 1.0.1, revision 2, from the same trees"
  # Relinks and repacks only; the trees go back to the source's version
  # after.
  restore_version() { "$source_dir/scripts/package.sh" x86_64 >/dev/null; }
  # The changelog's entry is dated by SOURCE_DATE_EPOCH.
  mapfile -t versioned < <(SOURCE_DATE_EPOCH=1798200000 \
                           "$source_dir/scripts/package.sh" --version 1.0.1-2 x86_64) || {
    restore_version; fail "scripts/package.sh --version 1.0.1-2 failed"; }
  restore_version || fail "scripts/package.sh x86_64 failed after the versioned build"
  new_debs=()
  for d in "${versioned[@]}"; do
    case $d in
      */*_1.0.1-2_amd64.deb) new_debs+=("$source_dir/$d") ;;
      *) fail "the versioned build made $d" ;;
    esac
  done
  [ ${#new_debs[@]} -eq 3 ] || fail "the versioned build made ${#new_debs[@]} packages: ${versioned[*]}"
  lintian_check "${new_debs[@]}"
  # Multi-Arch: same packages go in step across architectures, and the
  # i386 ones stay 1.0.0-1: they go first.
  in_root sh -c 'dpkg --purge libhwselftest-dev:i386 libhwselftest1:i386' >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "purging the i386 packages failed"; }
  mkdir -p "$root/tmp/new"
  cp "${new_debs[@]}" "$root/tmp/new/"
  in_root sh -c 'dpkg -i /tmp/new/*_amd64.deb' >"$work/upgrade.log" 2>&1 || {
    cat "$work/upgrade.log"; fail "upgrading to 1.0.1-2 failed"; }
  rm -rf "$root/tmp/new"
  in_root hwcheck --version | grep -qx 'hwcheck 1.0.1' || fail "the upgraded hwcheck is not 1.0.1"
  [ -e "$root/usr/lib/x86_64-linux-gnu/libhwselftest.so.1.0.1" ] || fail "no libhwselftest.so.1.0.1"
  changelog=$(gzip -dc "$root/usr/share/doc/hwcheck/changelog.Debian.gz")
  head -n 1 <<<"$changelog" | grep -qx 'hwselftest (1.0.1-2) unstable; urgency=medium' ||
    fail "the changelog's entry is not 1.0.1-2: $changelog"
  date=$(sed -n 's/^ -- .*  //p' <<<"$changelog")
  [ "$date" = "Fri, 25 Dec 2026 12:00:00 +0000" ] || fail "the changelog's date is $date, not SOURCE_DATE_EPOCH's"

  step "removal and purge"
  # What a fleet leaves in the textfile directory by the naming convention:
  # the package's files, one of the administrator's, a temporary file of a
  # run cut short, and the timers' stamps (Persistent=); and one file that
  # is not hwcheck's and must stay.
  for f in hwcheck-cpu-per-cpu.prom .hwcheck.prom.Ab12Cd other.prom; do
    echo "# a file" >"$root$textfile/$f"
  done
  # (systemd makes their directory; this root's systemd never ran.)
  made_timers_dir=0
  [ -d "$root/var/lib/systemd/timers" ] || { mkdir -p "$root/var/lib/systemd/timers"; made_timers_dir=1; }
  touch "$root/var/lib/systemd/timers/stamp-hwcheck.timer" "$root/var/lib/systemd/timers/stamp-hwcheck-ram.timer"
  in_root dpkg --remove hwcheck >>"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg --remove failed"; }
  left=$(cd "$root$textfile" && find . -mindepth 1 | sort | tr '\n' ' ')
  [ "$left" = "./other.prom " ] || fail "after removal, the textfile directory holds: $left"
  [ -e "$root/var/lib/systemd/timers/stamp-hwcheck.timer" ] || fail "removal (not purge) took the timer's stamp"
  rm "$root$textfile/other.prom"
  in_root dpkg --purge hwcheck libhwselftest-dev libhwselftest1 >>"$work/dpkg.log" 2>&1 || {
    cat "$work/dpkg.log"; fail "dpkg --purge failed"; }
  in_root dpkg --remove-architecture i386
  [ "$made_timers_dir" -eq 0 ] || rmdir "$root/var/lib/systemd/timers" ||
    fail "the purge left files in /var/lib/systemd/timers"
  snapshot >"$work/after.txt"
  diff "$work/before.txt" "$work/after.txt" >"$work/left.diff" || {
    cat "$work/left.diff"; fail "install, remove and purge changed the root (< before, > after)"; }
  echo "left nothing behind (systemctl reset-failed needs a running systemd: not run here)"
fi

rm -rf "$work/root"
step "done"
