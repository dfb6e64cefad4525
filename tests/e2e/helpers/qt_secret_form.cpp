// A Qt 5 sign-in form whose password field has an eye button, as a person
// meets one:
//   qt-secret-form TITLE PASSWORD
// A "&User name" field, then a "&Password" field (hidden) whose label is its
// buddy; the field's trailing eye action shows and hides its text. The
// password field has the focus. Prints "ready" once shown, "eye X Y" (the
// eye's middle, in the window's own pixels) with it, and "shown" or
// "hidden" after each press of the eye.
#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: qt-secret-form TITLE PASSWORD\n");
    return 2;
  }
  QWidget window;
  window.setWindowTitle(QString::fromUtf8(argv[1]));
  window.resize(420, 120);
  auto* layout = new QGridLayout(&window);
  auto* user_label = new QLabel("&User name", &window);
  auto* user = new QLineEdit("alice", &window);
  user_label->setBuddy(user);
  auto* password_label = new QLabel("&Password", &window);
  auto* password = new QLineEdit(QString::fromUtf8(argv[2]), &window);
  password->setEchoMode(QLineEdit::Password);
  password_label->setBuddy(password);
  // The eye: an icon of the theme when there is one, else its letter.
  QIcon icon = QIcon::fromTheme("view-reveal-symbolic");
  if (icon.isNull()) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkGray);
    icon = QIcon(pixmap);
  }
  QAction* eye = password->addAction(icon, QLineEdit::TrailingPosition);
  QObject::connect(eye, &QAction::triggered, [password] {
    const bool shown = password->echoMode() != QLineEdit::Normal;
    password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    std::printf("%s\n", shown ? "shown" : "hidden");
    std::fflush(stdout);
  });
  layout->addWidget(user_label, 0, 0);
  layout->addWidget(user, 0, 1);
  layout->addWidget(password_label, 1, 0);
  layout->addWidget(password, 1, 1);
  window.show();
  password->setFocus();
  QTimer::singleShot(300, [&] {
    // The action's button sits inside the field, at its right end.
    QPoint middle = password->mapTo(&window, QPoint(password->width() - 12, password->height() / 2));
    for (QToolButton* button : password->findChildren<QToolButton*>()) {
      if (button->defaultAction() == eye) middle = button->mapTo(&window, button->rect().center());
    }
    std::printf("ready\neye %d %d\n", middle.x(), middle.y());
    std::fflush(stdout);
  });
  return app.exec();
}
