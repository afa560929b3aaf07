#!/usr/bin/env bash
# install_test.sh CMAKE BUILD_DIR SOURCE_DIR LIBDIR PROGRAM_LIST  (on a display: scripts/with-xvfb)
# Installs the build into a temporary prefix and uses it as a user would; see CMakeLists.txt.
set -euo pipefail
cmake=$1 build=$2 source=$3 libdir=$4 programs=$5
work=$(mktemp -d /tmp/mox-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install_test: $*" >&2; exit 1; }
export SDL_AUDIODRIVER=dummy DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

# bin holds exactly the programs: no tests, benchmarks, fuzzers or test programs.
diff <(sort "$programs") <(ls "$prefix/bin" | sort) >&2 || fail "bin/ is not the list of programs (< expected, > installed)"
for f in soundtrack.mp3 introducing-mox.toml night-ride.toml skellington/skellington.MOX skellington/skellington.aug skellington/road.qor; do
  [ -f "$prefix/share/moxplayer/$f" ] || fail "share/moxplayer/$f is missing"
done
for f in include/moxplayer/shell/QORShell.h include/moxplayer/keel/Renderer.h \
         include/moxplayer/foundation/QORTString.h "$libdir/cmake/MoxPlayer/MoxPlayerConfig.cmake" \
         "$libdir/pkgconfig/moxplayer.pc"; do
  [ -f "$prefix/$f" ] || fail "$f is missing"
done

# The example application against the CMake package, and against pkg-config.
"$cmake" -S "$source/examples/clearapp" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; fail "find_package(MoxPlayer) failed"; }
"$cmake" --build "$work/with-cmake" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "the example did not build with CMake"; }
# shellcheck disable=SC2046  # the flags are words
c++ -std=c++17 "$source/examples/clearapp/ClearApp.cpp" -o "$work/with-pkg-config" \
  $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs moxplayer) >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; fail "the example did not build with pkg-config"; }
for exe in "$work/with-cmake/clearapp" "$work/with-pkg-config"; do
  out=$("$exe" -qaf=0 2>&1) || { echo "$out" >&2; fail "$exe failed"; }
  grep -q "ClearApp: StopApp after 1 frames" <<<"$out" || { echo "$out" >&2; fail "$exe did not draw"; }
done

# A manual page for every program.
while read -r name; do
  [ -s "$prefix/share/man/man1/$name.1.gz" ] || fail "share/man/man1/$name.1.gz is missing"
done <"$programs"

# The installed player plays from share/moxplayer, quietly...
held=(-hold=57500 -qaf=0 -fullscreen=0 -width=64 -height=48)
out=$("$prefix/bin/MoxPlayer-noaa" "${held[@]}" 2>&1) || { echo "$out" >&2; fail "the installed player failed"; }
[ -z "$out" ] || { echo "$out" >&2; fail "the installed player printed more than nothing"; }
# ...saves its screenshot in the current folder, not beside itself, and says where...
mkdir "$work/here"
out=$(cd "$work/here" && "$prefix/bin/MoxPlayer-noaa" "${held[@]}" -c=0 2>&1) ||
  { echo "$out" >&2; fail "the installed player failed to save a screenshot"; }
[ "$out" = "QORShell: Saved screenshot $work/here/QORShell0000.bmp" ] || { echo "$out" >&2; fail "not the screenshot's line"; }
[ "$(head -c 2 "$work/here/QORShell0000.bmp")" = BM ] || fail "no screenshot in the current folder"
[ ! -e "$prefix/bin/QORShell0000.bmp" ] || fail "the screenshot went beside the installed program"
# ...and where it cannot save one (a current folder that is gone), says why, plays on to the
# end and fails, with no message box to wait on (this is on a display).
mkdir "$work/gone"
status=0
out=$(cd "$work/gone" && rmdir "$work/gone" && timeout 120 "$prefix/bin/MoxPlayer-noaa" "${held[@]}" -c=0 2>&1) || status=$?
[ $status -eq 1 ] || { echo "$out" >&2; fail "status $status where a failed screenshot gives 1 (124: it waited)"; }
grep -q "QORShell0000.bmp\" for writing screen dump: No such file or directory." <<<"$out" ||
  { echo "$out" >&2; fail "the failed screenshot was not reported with its reason"; }
# ...and a copy of the data beside it wins: here a scene that cannot be read (without a
# display, so that the exit message goes to standard error rather than into a box).
mkdir "$prefix/bin/skellington"
echo "not a scene" >"$prefix/bin/skellington/skellington.MOX"
if out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/MoxPlayer-noaa" "${held[@]}" 2>&1); then
  fail "the player did not read the data beside it"
fi
grep -q "Could not load the skellington." <<<"$out" || { echo "$out" >&2; fail "not the scene beside the player"; }
echo "install_test: installed with manual pages, built the example twice, played from share/moxplayer and beside, screenshots in the current folder"
