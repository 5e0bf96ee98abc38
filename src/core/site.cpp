#include "core/site.h"

#include "core/build_config.h"

namespace quendra::site {

QString vendorSiteUrl() { return QString::fromUtf8(build::vendorSiteUrl); }

QString vendorHost(const QString &siteUrl) { return QUrl(siteUrl).host(); }

}  // namespace quendra::site
