#include "services/app_version_service.h"

namespace quendra {

AppVersionService::AppVersionService(VersionSource source) : m_source(std::move(source)) {}

AppVersionService &AppVersionService::instance() {
    static AppVersionService service(&platform::productVersion);
    return service;
}

QCoro::Task<> AppVersionService::load() {
    const QString reported = m_source();
    m_version = reported.section(u'+', 0, 0);
    co_return;
}

}  // namespace quendra
