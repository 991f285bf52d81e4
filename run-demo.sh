#!/usr/bin/env bash
# The demonstration: installs what building needs (Debian 12), builds jrx and
# the project's stand-ins, starts the local package service on 127.0.0.1
# (TLS with the test CA) and runs a silent install against it, printing the
# progress and the result. Packages are installed through sudo; the build
# stays the invoking user's; the install itself runs as root (a silent install
# is the installer's elevated role), so the script runs its last part again
# through sudo. Everything it makes lies under build/demo and one folder under
# /tmp, which it names at the end.
#
#   ./run-demo.sh            the silent install (jrx --mode=silent)
#   ./run-demo.sh --window   the install in the installer's window, shown on a
#                            private X server (Xvfb); a screenshot of each
#                            screen it passes is saved as PNG in the run's
#                            folder (listed at the end)
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
build=${JRX_BUILD_ROOT:-$top/build}/demo
window=""
for arg in "$@"; do
  case $arg in
    --window) window=1 ;;
    -h | --help)
      sed -n '/^#   /s/^# //p' "$0"
      exit 0
      ;;
    *)
      echo "run-demo.sh: unknown option $arg (use --window, or nothing for the silent install)" >&2
      exit 2
      ;;
  esac
done

if [ -z "${JRX_DEMO_BUILT:-}" ]; then
  if [ -z "${JRX_SKIP_DEPS:-}" ]; then
    echo "== Installing the packages the build needs"
    "$top/install-deps.sh"
  fi

  echo "== Building (in $build)"
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJRX_BENCH=OFF >/dev/null
  targets=(jrx jrx_test_bundle jrx_test_packages jrx_test_desktop_app jrx_test_screen_recorder
    jrx_test_helper jrx_test_elevate)
  # The build's progress every tenth percent, and any error in full.
  if ! cmake --build "$build" -j "${JRX_JOBS:-$(nproc)}" --target "${targets[@]}" 2>&1 |
    awk '/^\[ *[0-9]+%\]/ { p = substr($0, 2, index($0, "%") - 2) + 0;
                              if (p >= shown + 10 || (p == 100 && shown < 100)) { shown = p - p % 10; printf "   %3d %%\n", p; fflush() } ; next }
         /[Ee]rror|warning/ { print; fflush() }'; then
    echo "The build failed." >&2
    exit 1
  fi
  if [ "$(id -u)" != 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "The install runs as root, and sudo is not installed: run the same command as root." >&2
      exit 1
    fi
    echo "== The install runs as root: continuing through sudo"
    exec sudo env JRX_DEMO_BUILT=1 JRX_BUILD_ROOT="${JRX_BUILD_ROOT:-$top/build}" "$0" "$@"
  fi
fi

work=$(mktemp -d /tmp/jrx-demo-XXXXXX)
chmod 755 "$work"
installed="$work/root/Library/Application Support/Tarvo/Hearthset/Core/TarvoDXL.dylib"
# What the test install library does when the installer runs it: report
# progress and put itself where the installed copy belongs.
cat >"$work/scenario" <<SCENARIO
call 4 0
call 4 25
call 4 50
copyself $installed
call 4 75
call 4 100
final 0
SCENARIO

echo "== Starting the local package service"
coproc SERVICE { exec python3 "$top/testing/package-service/package_service.py" serve \
  --package "$build/testing/package-service/packages/good" --ca-dir "$build/testing/ca" \
  --scenario "$work/scenario"; }
service_pid=$SERVICE_PID
url=""
while read -r word value <&"${SERVICE[0]}"; do
  [ "$word" = SERVICE ] && url=$value
  [ "$word" = READY ] && break
done
if [ -z "$url" ]; then
  echo "The package service did not start." >&2
  exit 1
fi
stop_service() { exec {SERVICE[1]}>&- 2>/dev/null || true; wait "$service_pid" 2>/dev/null || true; }
trap stop_service EXIT
echo "   $url"

bundle="$work/JRX.app"
cp -R "$build/tests/JRX.app" "$bundle"
mkdir -p "$work/root" "$work/home"
cat >>"$bundle/Contents/Resources/platform.ini" <<INI
folders.root = $work/root
users.home = $work/home
productinfo.packageserviceurl = $url
elevation.command = $work/elevate/jrx_test_elevate
INI

# The helper process that the install starts with administrator rights at
# its end, and the elevation command that starts it: the project's
# stand-ins, signed by the test CA the settings trust. The elevation command
# runs only the helper, and the helper checks the installer's token with the
# same settings.
helper_folder="$work/root/Library/Application Support/Tarvo/Hearthset/ElevationManager"
mkdir -p "$helper_folder" "$work/elevate"
cp "$build/testing/helper/jrx_test_helper" "$helper_folder/Tarvo Installer"
echo "settings = $bundle/Contents/Resources/platform.ini" >"$helper_folder/Tarvo Installer.scenario"
cp "$build/testing/elevate/jrx_test_elevate" "$work/elevate/jrx_test_elevate"
echo "$helper_folder/Tarvo Installer" >"$work/elevate/elevate.allow"

if [ -n "$window" ]; then
  # The desktop application that the install launches at its end.
  app="$work/root/Applications/Utilities/Tarvo Skyloom/SLD/Skyloom.app/Contents/MacOS"
  mkdir -p "$app"
  cp "$build/testing/desktop-app/jrx_test_desktop_app" "$app/Skyloom"
  echo "== Starting a private X server (Xvfb)"
  # A display number from 100 up, as the tests take: never :0 or a desktop's
  # own. Runs started at the same time begin at different numbers; a server
  # whose number is taken ends at once and the next is tried. Xvfb writes
  # the number once it accepts clients.
  first=$((100 + $$ % 400))
  xvfb_pid=""
  for number in $(seq "$first" $((first + 39))); do
    : >"$work/display"
    Xvfb ":$number" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 300); do
      [ -s "$work/display" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    [ -s "$work/display" ] && break
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  done
  if [ ! -s "$work/display" ]; then
    echo "Xvfb did not start on any display from :$first to :$((first + 39)) (package xvfb)." >&2
    exit 1
  fi
  export DISPLAY=":$(head -n 1 "$work/display")"
  mkdir -p "$work/screens"
  "$build/testing/screen-recorder/jrx_test_screen_recorder" --folder="$work/screens" >"$work/screens.txt" &
  recorder_pid=$!
  stop_x() {
    kill -TERM "$recorder_pid" 2>/dev/null || true
    wait "$recorder_pid" 2>/dev/null || true
    kill -TERM "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  }
  trap 'stop_x; stop_service' EXIT
  echo "   $DISPLAY"
  echo "== Running an install in the window: $bundle/Contents/MacOS/jrx"
  set +e
  started=$(date +%s.%N)
  "$bundle/Contents/MacOS/jrx"
  code=$?
  ended=$(date +%s.%N)
  set -e
  stop_x
  trap stop_service EXIT
else
  echo "== Running a silent install: $bundle/Contents/MacOS/jrx --mode=silent"
  set +e
  started=$(date +%s.%N)
  "$bundle/Contents/MacOS/jrx" --mode=silent
  code=$?
  ended=$(date +%s.%N)
  set -e
fi
echo "== Result: exit code $code, after $(awk "BEGIN{printf \"%.2f\", $ended - $started}") s"
if [ -f "$installed" ]; then
  echo "   installed: $installed"
else
  echo "   nothing was installed"
fi
log="$work/home/Library/Logs/Skyloom/SLD/SLD.log"
if [ -f "$log" ]; then
  echo "   log: $log (last lines below)"
  tail -n 5 "$log" | sed 's/^/   | /'
fi
if [ -n "$window" ]; then
  echo "   screenshots of the screens the install passed ($work/screens):"
  sed 's/^/     /' "$work/screens.txt"
fi
if [ "$code" = 81 ]; then
  echo "   Exit code 81: another installer is running on this machine (it holds the lock that"
  echo "   lets only one installer run at a time), so this install did not start. Wait until"
  echo "   that installer has finished, then run this command again."
fi
echo "   (the run's folder $work is left for inspection)"
exit "$code"
