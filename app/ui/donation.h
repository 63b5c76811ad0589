// The donation page of the payment service, opened in the browser from the completion sheet.
// Its host and the maker's merchant identifier are settings of the bundle (Contents/Info.json),
// never texts of the program; the link carries nothing of the repair.
#pragma once

#include <QUrl>
#include <optional>

#include "ui/bundle_info.h"

namespace clipsalve::Donation {

// https://<host>/donate/?business=<id>&no_recurring=1&currency_code=EUR; none when the bundle
// names no host or no merchant.
std::optional<QUrl> url(const BundleInfo& info);

}  // namespace clipsalve::Donation
