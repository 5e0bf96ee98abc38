#include "services/quendra_auth_service.h"

namespace quendra {

QuendraAuthService &QuendraAuthService::instance() {
    static QuendraAuthService *service = new QuendraAuthService;
    return *service;
}

QCoro::Task<> QuendraAuthService::initialize() {
    if (m_initialized)
        co_return;
    m_initialized = true;
    Q_EMIT changed();
}

}  // namespace quendra
