/*
 * Splits the command line at the first "--" and composes the help and version texts. Arguments
 * before the split keep their original pointers for QApplication; the rest become strings. Parsing
 * prints nothing and does not end the program, it only records what was asked.
 */
#include "utils/command_line.h"

#include "system/preferences.h"
#include "utils/read_data.h"

#include <cstring>

CommandLine CommandLine::parse(int argc, char **argv)
{
    CommandLine line;
    int i = 0;
    for (; i < argc; ++i) {
        const char *argument = argv[i];
        // Index 0 is the program's name and is not read as an option.
        if (i > 0 && std::strcmp(argument, "--") == 0)
            break;
        // Help wins in either order: it overrides an earlier --version, and a later --version
        // needs the answer to be Run still.
        if (i > 0 && (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0))
            line.answer = Answer::Help;
        else if (i > 0 && std::strcmp(argument, "--version") == 0 && line.answer == Answer::Run)
            line.answer = Answer::Version;
        line.toolkitArguments.push_back(argv[i]);
    }
    // For "quilvar -reverse -- -a.md" this takes "--" and "-a.md", while the toolkit gets the
    // first two arguments. Without a "--", i already equals argc.
    for (; i < argc; ++i)
        line.afterOptions.append(QString::fromLocal8Bit(argv[i]));
    // QApplication expects argv[argc] to be a null pointer.
    line.toolkitArguments.push_back(nullptr);
    return line;
}

QString usageText()
{
    const QString documents = documentsFolder();
    const QString settings = Preferences::defaultPath();
    return QStringLiteral(
               "Usage: quilvar [FILE]\n"
               "       quilvar -- FILE\n"
               "\n"
               "A Markdown editor with a live preview.\n"
               "\n"
               "  FILE       a Markdown file to open in the editor: a path or a file:// address\n"
               "  --         everything after it is a file name, even one that starts with \"-\"\n"
               "  --help     print this text and end\n"
               "  --version  print the version and end\n"
               "\n"
               "Only one Quilvar runs per user and session: a second start hands its FILE to\n"
               "the running window, brings that window to the front and ends.\n"
               "\n"
               "Settings and the draft: %1\n"
               "  (the draft's latest edits in %1.journal)\n"
               "Documents:              %2\n")
        .arg(settings.isEmpty() ? QStringLiteral("(none: no configuration folder)") : settings,
             documents.isEmpty() ? QStringLiteral("(none: no documents folder)") : documents);
}

QString versionText()
{
    // The literals are joined at compile time, so QUILVAR_VERSION must be a string literal.
    return QStringLiteral("quilvar " QUILVAR_VERSION "\n");
}
