// A read-only choice box: the user picks one of the listed choices, while the program may show
// any text in it (a stored page size or mandant that is not, or not yet, among the choices).
// `activated` is the user's choice; the program's own changes emit nothing.
#pragma once

#include <QComboBox>
#include <QString>
#include <vector>

namespace quorvia::desktop {

class ChoiceBox : public QComboBox {
 public:
  ChoiceBox(QWidget* parent, const std::vector<QString>& choices, const QString& value);

  QString value() const { return currentText(); }
  void set_value(const QString& value);
  // New choices; the shown text stays as it is.
  void set_choices(const std::vector<QString>& choices);
  std::vector<QString> choices() const;
  bool offers(const QString& value) const { return findText(value, Qt::MatchExactly) >= 0; }

  // A box `characters` characters wide (0: as wide as the layout makes it).
  void set_width_in_characters(int characters);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quorvia::desktop
