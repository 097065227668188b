// The product's addresses: its web site, the online help, the download page
// the Update button opens, and the support mail address. They are set when
// the program is built (cmake/product.cmake); nothing else names them.
#pragma once
#include <QString>
#include <QUrl>

namespace fw::ui {

QUrl site_url();
QUrl download_url();
QUrl online_help_url();
// The support address itself ("support@…"), to show.
QString support_mail();
// "mailto:" and the support address, to open a new mail.
QUrl support_mail_url();

} // namespace fw::ui
