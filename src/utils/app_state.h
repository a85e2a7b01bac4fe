#pragma once

#include "res/color.h"
#include "res/i18n/lang.h"
#include "text/draft_text.h"

#include <QRgb>
#include <QString>
#include <QStringList>

// The process-wide values every screen reads when it is built and every handler writes.
// Created before anything else and never reset: it survives every interface restart.
struct AppState
{
    AppState() = default;
    AppState(const AppState &) = delete;
    // Takes every value of other (tests start from a fresh state); the draft's owner stays,
    // with whoever follows it, and takes other's text.
    AppState &operator=(AppState &&other);

    // The draft's one owner: the editor applies its edits to it, the preview and the
    // stored draft follow it.
    text::DraftText previewMds{QStringLiteral("# Markdown Editor : )")};
    QString docDir;
    QStringList mdFiles;
    const StringTable *lang = &emptyStringTable();
    bool showAgreement = false;
    bool isFileMode = false;
    bool isBound = false;
    QString davUrl;
    QString davAccount;
    QString davPassword;
    QRgb editBgColor = kFirstTheme.editBg;
    QRgb textBgColor = kFirstTheme.textBg;
};

AppState &app();

// The active table's text for a key.
QString str(const char *key);
