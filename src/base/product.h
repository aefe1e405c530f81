#pragma once

#include <QLatin1StringView>
#include <QString>

// The product's name and version, and texts and colours the operator sees,
// shared by several layers.
namespace product {

inline const QString APP_NAME = QStringLiteral("Devidaz Azod");
inline const QString APP_VERSION = QStringLiteral(DZ_APP_VERSION);

inline constexpr QLatin1StringView BAR_BG{"#14141f"};
inline constexpr QLatin1StringView BRAND_ACCENT{"#8b5cf6"};
inline constexpr QLatin1StringView GREEN{"#22c55e"};
inline constexpr QLatin1StringView AMBER{"#f59e0b"};
inline constexpr QLatin1StringView RED{"#ef4444"};
inline constexpr QLatin1StringView MUTED_GREY{"#8888a0"};

inline const QString STATUS_START
    = QStringLiteral("⚪ Ready — press ▶ Start | F2 overlay | F11 fullscreen | ESC quit");
inline const QString STATUS_READY = QStringLiteral("⚪ Ready — press ▶ Start");
inline const QString STATUS_STOPPED = QStringLiteral("⚪ Stopped — press ▶ Start to resume");

} // namespace product

// Addresses of the product's own web service, in one place.
namespace web {

inline const QString PRODUCT_DOMAIN = QStringLiteral("devidazazod.app");
inline const QString PRODUCT_SERVICE = QStringLiteral("https://devidazazod.app");
inline const QString DOWNLOAD_PAGE = QStringLiteral("https://devidazazod.app/download/");
inline const QString TUTORIAL_PAGE = QStringLiteral("https://devidazazod.app/tutorial/");
// The hosted caption relay; the settings key `relay_url` overrides it.
inline const QString CAPTION_RELAY = QStringLiteral("https://devidazazod.app/caption");

} // namespace web
