#pragma once

// The document rules the targets check the readers against, written apart from the readers.

#include "models/json.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdint>

namespace quendra::fuzz {

// A member that is there and not null.
inline const Json *present(const Json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A number without fraction or exponent within 64 signed bits.
inline bool isWholeNumber(const Json &value) {
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::uint64_t(LLONG_MAX);
    return value.is_number_integer();
}

// A path against a base URL: absolute addresses as they are, else one "/" between them.
inline QString resolved(const QString &base, const QString &path) {
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://")))
        return path;
    QString joined = base;
    if (joined.endsWith(u'/'))
        joined.chop(1);
    if (!path.startsWith(u'/'))
        joined += u'/';
    return joined + path;
}

}  // namespace quendra::fuzz
