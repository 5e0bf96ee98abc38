#!/usr/bin/env bash
# The staged folder of scripts/windows/stage.sh, made from the built hub: complete by its import
# tables, stripped, with the plugins the hub loads; and each way it can be incomplete fails the
# staging or its check, naming what is missing.
#
#   scripts/windows/tests/stage_test.sh PREFIX HUB.exe
set -u
stage=$(cd "$(dirname "$0")/.." && pwd)/stage.sh
prefix=${1:?usage: $0 PREFIX HUB.exe} hub=${2:?usage: $0 PREFIX HUB.exe}
triple=x86_64-w64-mingw32
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cases=0 failures=0

failed() { failures=$((failures + 1)); echo "FAIL: $*"; }

# expect_failure NAME TEXT COMMAND...: the command fails and says TEXT on standard error.
expect_failure() {
  local name=$1 text=$2
  shift 2
  cases=$((cases + 1))
  if "$@" >"$work/out" 2>"$work/err"; then
    failed "$name: succeeded"
  elif ! grep -qF -- "$text" "$work/err"; then
    failed "$name: its message lacks '$text': $(cat "$work/err")"
  fi
}

# --- the hub's folder
cases=$((cases + 1))
if ! "$stage" "$prefix" "$work/hub" "$hub" 2>"$work/err"; then
  failed "staging the hub: $(cat "$work/err")"
  echo "$cases cases, $failures failed"
  exit 1
fi
for file in quendra_core_app.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll Qt6Svg.dll libqt6keychain.dll \
            libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll \
            tls/qschannelbackend.dll imageformats/qjpeg.dll imageformats/qgif.dll imageformats/qico.dll imageformats/qsvg.dll; do
  cases=$((cases + 1))
  [ -f "$work/hub/$file" ] || failed "the staged hub lacks $file"
done
# Plugins the hub never loads stay out.
for file in platforms/qminimal.dll platforms/qoffscreen.dll tls/qcertonlybackend.dll iconengines/qsvgicon.dll \
            generic/qtuiotouchplugin.dll; do
  cases=$((cases + 1))
  [ ! -e "$work/hub/$file" ] || failed "the staged hub carries $file, which it never loads"
done
cases=$((cases + 1))
"$stage" --check "$work/hub" 2>"$work/err" || failed "the staged hub fails its own check: $(cat "$work/err")"
while IFS= read -r -d '' file; do
  cases=$((cases + 1))
  if "$triple-objdump" -h "$file" | grep -q ' \.debug_'; then failed "${file#"$work/hub/"} keeps its debug sections"; fi
  if "$triple-objdump" -t "$file" | grep -q '^\[ *[0-9]'; then failed "${file#"$work/hub/"} keeps its symbol table"; fi
done < <(find "$work/hub" -type f \( -name '*.exe' -o -name '*.dll' \) -print0)

# --- a prefix without a plugin the hub loads: no folder at all
mkdir -p "$work/prefix/plugins"
ln -s "$prefix/bin" "$work/prefix/bin"
for dir in "$prefix"/plugins/*; do cp -r "$dir" "$work/prefix/plugins/"; done
rm "$work/prefix/plugins/tls/qschannelbackend.dll"
expect_failure "a missing TLS backend" "has no plugin tls/qschannelbackend.dll" "$stage" "$work/prefix" "$work/incomplete" "$hub"
cases=$((cases + 1))
[ ! -e "$work/incomplete" ] || failed "a failed staging left a folder behind"

# --- folders whose import tables name a DLL that is not there
cp -r "$work/hub" "$work/no-runtime"
rm "$work/no-runtime/libstdc++-6.dll"
expect_failure "the C++ runtime missing" "quendra_core_app.exe imports libstdc++-6.dll, which is neither beside it nor a DLL of Windows" \
  "$stage" --check "$work/no-runtime"

# A plugin's DLLs are looked for beside the program, not in the plugin's folder.
cp -r "$work/hub" "$work/moved"
mv "$work/moved/Qt6Network.dll" "$work/moved/tls/"
expect_failure "a DLL in a plugin's folder" "tls/qschannelbackend.dll imports Qt6Network.dll" "$stage" --check "$work/moved"

# A program built with MSVC needs its runtime, which Windows does not ship.
cat >"$work/vcruntime140.def" <<'EOF'
LIBRARY VCRUNTIME140.dll
EXPORTS
__std_terminate
EOF
"$triple-dlltool" -d "$work/vcruntime140.def" -l "$work/libvcruntime140.a"
printf 'void __std_terminate(void);\nint main(int argc, char **argv) { if (argc > 5) __std_terminate(); (void)argv; return 0; }\n' >"$work/probe.c"
"$triple-gcc" -o "$work/probe.exe" "$work/probe.c" -L"$work" -lvcruntime140
cp -r "$work/hub" "$work/msvc"
cp "$work/probe.exe" "$work/msvc/"
expect_failure "the Visual C++ runtime" "probe.exe imports VCRUNTIME140.dll, which is neither beside it nor a DLL of Windows" \
  "$stage" --check "$work/msvc"
# Beside it, it passes.
cases=$((cases + 1))
cp "$work/probe.exe" "$work/hub/"
"$triple-objdump" -p "$work/hub/probe.exe" | grep -q 'DLL Name: VCRUNTIME140.dll' || failed "the probe imports no VCRUNTIME140.dll"
cp "$work/probe.exe" "$work/hub/vcruntime140.dll"
"$stage" --check "$work/hub" 2>"$work/err" || failed "a DLL beside the program, named in another letter case: $(cat "$work/err")"

echo "$cases cases, $failures failed"
((failures == 0))
