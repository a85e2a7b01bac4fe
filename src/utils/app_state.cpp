/*
 * Keeps the one state of the process, made at first use, and moves a whole state into another.
 */
#include "utils/app_state.h"

#include <utility>

AppState &AppState::operator=(AppState &&other)
{
    previewMds = other.previewMds.text();
    docDir = std::move(other.docDir);
    mdFiles = std::move(other.mdFiles);
    lang = other.lang;
    showAgreement = other.showAgreement;
    isFileMode = other.isFileMode;
    isBound = other.isBound;
    davUrl = std::move(other.davUrl);
    davAccount = std::move(other.davAccount);
    davPassword = std::move(other.davPassword);
    editBgColor = other.editBgColor;
    textBgColor = other.textBgColor;
    return *this;
}

AppState &app()
{
    static AppState state;
    return state;
}

QString str(const char *key)
{
    // lang starts at the empty table, not at null, so this works before a language is chosen.
    return app().lang->text(key);
}
