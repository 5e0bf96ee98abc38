#include "platform/app_identity.h"

#include <windows.h>
#include <shobjidl.h>

#include <array>
#include <cstddef>

namespace quendra::platform {

namespace {

// The identity is ASCII: widened character by character at compile time.
template <std::size_t N>
constexpr std::array<wchar_t, N> widen(const char (&text)[N]) {
    std::array<wchar_t, N> wide{};
    for (std::size_t i = 0; i < N; ++i)
        wide[i] = static_cast<wchar_t>(text[i]);
    return wide;
}

constexpr auto kAppUserModelId = widen(identity::appUserModelId);

}  // namespace

void identifyProcess() { SetCurrentProcessExplicitAppUserModelID(kAppUserModelId.data()); }

}  // namespace quendra::platform
