#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>

class QNetworkAccessManager;

namespace markdown {

// Images of the preview, cached by address for the whole process. Web images load
// in the background and announce themselves with loaded(); everything else is
// read on first use.
class ImageStore : public QObject
{
    Q_OBJECT
public:
    struct Entry
    {
        enum class State { Pending, Image, Text, Nothing };
        State state = State::Nothing;
        QImage image;
        QString text;   // data:text/... addresses
    };

    static ImageStore &instance();

    const Entry &get(const QString &address);

Q_SIGNALS:
    void loaded(const QString &address);

private:
    explicit ImageStore(QObject *parent = nullptr);
    Entry load(const QString &address);
    void fetch(const QString &address);

    QHash<QString, Entry> m_entries;
    QNetworkAccessManager *m_network = nullptr;
};

} // namespace markdown
