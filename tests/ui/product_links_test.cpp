// The product's addresses as the window opens them: each web address is an
// absolute http or https address with a host, and the support address makes
// a mailto address that a mail program reads back as that one address.
#include <gtest/gtest.h>

#include <QUrl>

#include "ui/product_links.h"

namespace {

TEST(ProductLinks, WebAddressesAreAbsoluteWithAHost)
{
    const struct {
        const char* what;
        QUrl url;
    } cases[] = {
        {"site", fw::ui::site_url()},
        {"download", fw::ui::download_url()},
        {"online help", fw::ui::online_help_url()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.url.isValid()) << c.url.errorString().toStdString();
        EXPECT_TRUE(c.url.scheme() == "https" || c.url.scheme() == "http") << c.url.toString().toStdString();
        EXPECT_FALSE(c.url.host().isEmpty());
    }
    // The pages made from the home page differ from it and from each other:
    // Update and Help must not both open the home page.
    EXPECT_NE(fw::ui::download_url(), fw::ui::site_url());
    EXPECT_NE(fw::ui::online_help_url(), fw::ui::site_url());
    EXPECT_NE(fw::ui::download_url(), fw::ui::online_help_url());
}

TEST(ProductLinks, SupportMailOpensAsOneAddress)
{
    const QString mail = fw::ui::support_mail();
    const qsizetype at = mail.indexOf('@');
    ASSERT_GT(at, 0);
    EXPECT_EQ(mail.lastIndexOf('@'), at);
    EXPECT_LT(at, mail.size() - 1);
    const QUrl url = fw::ui::support_mail_url();
    ASSERT_TRUE(url.isValid());
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), mail);
    EXPECT_TRUE(url.query().isEmpty());
}

} // namespace
