#pragma once

#include <QString>

namespace quendra::platform {

// The publisher a build pins (QUENDRA_INSTALLER_PUBLISHER): the common name of the certificate
// subject that must have signed an installer; empty when none is pinned.
QString pinnedInstallerPublisher();

// Throws Error, with a message saying why and that the installer was not run, unless the
// installer at `path` carries an Authenticode signature that Windows accepts (its certificate
// chain trusted, revocation looked up in the local cache only, so an offline machine does not
// wait) and the signing certificate's subject common name is exactly `publisher`. An empty
// `publisher` checks nothing. Only Windows checks signatures; elsewhere nothing is checked.
void requireInstallerPublisher(const QString &path, const QString &publisher);

}  // namespace quendra::platform
