#include "installer.hpp"

#include "winemu.hpp"

namespace winemu {

std::string programFile(std::string_view version)
{
    // Everything after "exit" is never read by the shell, which leaves room for the version block.
    std::string script = R"(#!/bin/sh
# Program file of an emulated Windows install: records its start and exits.
if [ -n "$QUENDRA_WINEMU_LOG" ]; then
  tab=$(printf '\t')
  line=${0##*/}
  for arg in "$@"; do line="$line$tab$arg"; done
  printf '%s\n' "$line" >> "$QUENDRA_WINEMU_LOG"
fi
exit 0
)";
    script += versionInfoBlock(version, version);
    return script;
}

} // namespace winemu
