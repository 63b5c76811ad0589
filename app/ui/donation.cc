/*
 * Builds the donation link from the bundle's host and merchant id. It returns none when either
 * value is empty or the host does not form a valid URL.
 */
#include "ui/donation.h"

#include <QUrlQuery>

namespace clipsalve::Donation {

std::optional<QUrl> url(const BundleInfo& info) {
  if (info.donationHost.isEmpty() || info.donationBusiness.isEmpty()) return std::nullopt;
  QUrl link;
  link.setScheme(QStringLiteral("https"));
  link.setHost(info.donationHost);
  link.setPath(QStringLiteral("/donate/"));
  // A host that makes the URL invalid or leaves it without a host yields no link at all.
  if (!link.isValid() || link.host().isEmpty()) return std::nullopt;
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("business"), info.donationBusiness);
  query.addQueryItem(QStringLiteral("no_recurring"), QStringLiteral("1"));  // one-time only
  query.addQueryItem(QStringLiteral("currency_code"), QStringLiteral("EUR"));
  link.setQuery(query);
  return link;
}

}  // namespace clipsalve::Donation
