#include "ui/product_links.h"

#include "product_config.h"

namespace fw::ui {

QUrl site_url() { return QUrl(QStringLiteral(FENNOWICK_HOMEPAGE)); }

QUrl download_url() { return QUrl(QStringLiteral(FENNOWICK_DOWNLOAD_URL)); }

QUrl online_help_url() { return QUrl(QStringLiteral(FENNOWICK_HELP_URL)); }

QString support_mail() { return QStringLiteral(FENNOWICK_SUPPORT_MAIL); }

QUrl support_mail_url() { return QUrl(QStringLiteral("mailto:") + support_mail()); }

} // namespace fw::ui
