// The two windows of the menu "Hilfe": "Info" with logo, title, addresses and version, and
// "Ausführliche Hilfe" with the 25 sections of German help. Both are modal over `parent`.
#pragma once

#include <QString>
#include <filesystem>

class QImage;
class QWidget;

namespace quorvia::desktop {

void show_info_window(QWidget* parent, const QImage& logo);
void show_help_window(QWidget* parent);

// The German help text of the "Ausführliche Hilfe" window: 25 sections.
QString help_text();
// The logo reduction factor: doubled while width or height divided by it exceeds 56.
int logo_factor(int width, int height);
// The program's logo from assets/logo (the project's first, then the program's), each side at
// most 56 pixels; a null image when none loads.
QImage load_logo(const std::filesystem::path& project_root);

}  // namespace quorvia::desktop
