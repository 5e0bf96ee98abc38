/*
 * Supplies one shared "nothing found" value, built on first use.
 */
#include "models/install_state.h"

namespace quendra {

const InstalledAppInfo &InstalledAppInfo::empty() {
    static const InstalledAppInfo nothing;
    return nothing;
}

}  // namespace quendra
