#include "pages/files/cloud_account.h"

#include "pages/hap_text.h"
#include "utils/app_state.h"
#include "webdav/connection.h"

std::shared_ptr<webdav::Connection> boundConnection()
{
    return std::make_shared<webdav::Connection>(webdav::Account{app().davUrl, app().davAccount, app().davPassword});
}

QLabel *cloudDetailLabel(const QString &text)
{
    QLabel *label = hapLongText(text);
    label->setObjectName(QStringLiteral("cloudDetail"));
    return label;
}
