#include "app/application.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tn::Application application(app);
    application.launch();
    return app.exec();
}
