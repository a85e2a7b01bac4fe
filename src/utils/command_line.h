#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// What the command line asks before the toolkit sees it. Only what stands before "--"
// goes to the toolkit (which takes its own options such as -reverse or -style wherever
// they stand); what follows "--" is a file name whatever it looks like.
struct CommandLine
{
    enum class Answer { Run, Help, Version };

    Answer answer = Answer::Run;
    // The program's name and the arguments before "--", for QApplication.
    std::vector<char *> toolkitArguments;
    // Everything after "--", with the "--" itself first; empty when there is none.
    QStringList afterOptions;

    static CommandLine parse(int argc, char **argv);
};

// The text of `quilvar --help`, naming where this user's settings and documents are.
QString usageText();
// The text of `quilvar --version`.
QString versionText();
