#pragma once

#include <QString>

// Addresses of the product's own web service, in one place.
namespace web {

inline const QString PRODUCT_DOMAIN = QStringLiteral("devidazazod.app");
inline const QString PRODUCT_SERVICE = QStringLiteral("https://devidazazod.app");
inline const QString DOWNLOAD_PAGE = QStringLiteral("https://devidazazod.app/download/");
inline const QString TUTORIAL_PAGE = QStringLiteral("https://devidazazod.app/tutorial/");
// The hosted caption relay; the settings key "relay_url" overrides it.
inline const QString CAPTION_RELAY = QStringLiteral("https://devidazazod.app/caption");

} // namespace web
