// The program's main block: one window, the message loop.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName("Quillmere");
    QLabel window("Quillmere");
    window.setWindowTitle("Quillmere");
    window.resize(882, 655);
    window.show();
    return app.exec();
}
