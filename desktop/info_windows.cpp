// The Info and help windows and the logo they and the header show.
#include "desktop/info_windows.h"

#include <QDialog>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "desktop/app_constants.h"
#include "desktop/startup.h"
#include "ui_kit/screen_fit.h"
#include "ui_kit/tooltip.h"

namespace quorvia::desktop {

// Integer division decides when the doubling stops: a 256 by 100 image gives 128, 64, then 32 at
// factor 8. The larger side settles the factor for both, which keeps the proportions. Sizes of 56
// or less, zero included, give 1.
int logo_factor(int width, int height) {
  int factor = 1;
  while (width / factor > 56 || height / factor > 56) factor *= 2;
  return factor;
}

// The icon file first, then the logo; a file that does not load passes on to the next.
QImage load_logo(const std::filesystem::path& project_root) {
  for (const char* name : {"quorvia-tiefenscan-icon.png", "quorvia-logo.png"}) {
    auto path = resource_path(project_root, {"assets", "logo", name});
    if (!path) continue;
    QImage image(QString::fromStdString(path->string()));
    if (image.isNull()) continue;
    const int factor = logo_factor(image.width(), image.height());
    // Factor 1 means the image already fits, so it is returned without the pixel copy.
    if (factor == 1) return image;
    // Every factor-th pixel, as the reduction the logo always had.
    QImage reduced(image.width() / factor + (image.width() % factor ? 1 : 0),
                   image.height() / factor + (image.height() % factor ? 1 : 0), image.format());
    // The rounded-up size keeps a partial last column or row, and the source index still stays
    // inside the image: width 101 at factor 2 gives 51 columns, and the last one reads pixel 100.
    for (int y = 0; y < reduced.height(); ++y)
      for (int x = 0; x < reduced.width(); ++x) reduced.setPixel(x, y, image.pixel(x * factor, y * factor));
    return reduced;
  }
  return QImage();
}

// The dialog lives on the stack and owns its widgets, so they all go when exec() returns. Without
// a logo, column 0 stays empty and the texts keep column 1.
void show_info_window(QWidget* parent, const QImage& logo) {
  QDialog dialog(parent);
  dialog.setWindowTitle("Info");
  dialog.setModal(true);
  auto* grid = new QGridLayout(&dialog);
  grid->setContentsMargins(18, 18, 18, 18);
  if (!logo.isNull()) {
    auto* image = new QLabel(&dialog);
    image->setPixmap(QPixmap::fromImage(logo));
    // Spans rows 0 to 4, the text rows, and leaves row 5 to the button.
    grid->addWidget(image, 0, 0, 5, 1, Qt::AlignTop);
    grid->setColumnMinimumWidth(0, logo.width() + 14);
  }
  auto* title = new QLabel(APP_TITLE, &dialog);
  title->setStyleSheet("font-family: 'Segoe UI'; font-size: 13pt; font-weight: bold;");
  grid->addWidget(title, 0, 1);
  auto* subtitle = new QLabel(APP_SUBTITLE, &dialog);
  subtitle->setContentsMargins(0, 10, 0, 0);
  grid->addWidget(subtitle, 1, 1);
  // Both parts are escaped so that quotes or ampersands cannot break the markup. The two-argument
  // arg() fills both places in one pass, so a percent sequence in the target is not replaced
  // again.
  auto link = [&dialog](const QString& shown, const QString& target) {
    auto* label = new QLabel(
        QString("<a href=\"%1\" style=\"color:#0066cc\">%2</a>").arg(target.toHtmlEscaped(), shown.toHtmlEscaped()),
        &dialog);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // Without this a click would only emit linkActivated, which nothing here handles.
    label->setOpenExternalLinks(true);
    label->setCursor(Qt::PointingHandCursor);
    return label;
  };
  grid->addWidget(link(APP_WEBSITE, APP_WEBSITE), 2, 1);
  grid->addWidget(link(APP_CONTACT, QString("mailto:") + APP_CONTACT), 3, 1);
  auto* version = new QLabel(QString("Version ") + APP_VERSION, &dialog);
  version->setStyleSheet("color: #666666; font-family: 'Segoe UI'; font-size: 8pt;");
  grid->addWidget(version, 4, 1);
  auto* close = ui::button(&dialog, "Schließen", [&dialog] { dialog.accept(); }, "Dieses Infofenster schließen.");
  grid->addWidget(close, 5, 1, Qt::AlignRight);
  grid->setRowMinimumHeight(5, close->sizeHint().height() + 16);
  // Must follow the last widget, because the size hint comes from the filled layout.
  dialog.setFixedSize(dialog.sizeHint());
  dialog.exec();
}

void show_help_window(QWidget* parent) {
  QDialog dialog(parent);
  dialog.setWindowTitle("Ausführliche Hilfe");
  dialog.setModal(true);
  ui::fit_window(&dialog, QSize(760, 640), QSize(560, 420));
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(12, 12, 12, 12);
  auto* area = new QPlainTextEdit(&dialog);
  area->setReadOnly(true);
  area->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  area->setStyleSheet("QPlainTextEdit { font-family: 'Segoe UI'; font-size: 10pt; padding: 10px 12px; }");
  area->setPlainText(help_text());
  // Stretch 1 gives extra height to the text, while the button row keeps its own.
  layout->addWidget(area, 1);
  auto* close = ui::button(&dialog, "Schließen", [&dialog] { dialog.accept(); }, "Dieses Hilfefenster schließen.");
  layout->addSpacing(12);
  layout->addWidget(close, 0, Qt::AlignRight);
  dialog.exec();
}

}  // namespace quorvia::desktop
