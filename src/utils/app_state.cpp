#include "utils/app_state.h"

AppState &app()
{
    static AppState state;
    return state;
}

QString str(const char *key)
{
    return app().lang->text(key);
}
