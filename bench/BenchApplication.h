// The one Qt application object of the benchmark binary (offscreen unless a
// platform is set). Every window benchmark asks for it here, so the process
// never creates a second one.
#pragma once

#include <QApplication>

namespace quill::bench {

inline QApplication& application()
{
    static QApplication* instance = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "quill_bench";
        static char* argv[] = { name, nullptr };
        return new QApplication(argc, argv);
    }();
    return *instance;
}

} // namespace quill::bench
