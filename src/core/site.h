#pragma once

#include <QString>
#include <QUrl>

namespace quendra::site {

// The vendor site address the hub was built against, e.g. "https://quendra.example".
QString vendorSiteUrl();

// Its host part, the name the user-facing texts give the vendor site.
QString vendorHost(const QString &siteUrl = vendorSiteUrl());

}  // namespace quendra::site
