// The box is an editable combo box whose text field is read-only: only that kind shows a text
// that is not one of its items. A click on the text opens the list, as on the arrow.
#include "desktop/table/choice_box.h"

#include <QEvent>
#include <QLineEdit>
#include <QSignalBlocker>

namespace quorvia::desktop {

ChoiceBox::ChoiceBox(QWidget* parent, const std::vector<QString>& choices, const QString& value) : QComboBox(parent) {
  setEditable(true);
  setInsertPolicy(QComboBox::NoInsert);
  lineEdit()->setReadOnly(true);
  lineEdit()->installEventFilter(this);
  setMaxVisibleItems(20);
  set_choices(choices);
  set_value(value);
}

void ChoiceBox::set_value(const QString& value) {
  const QSignalBlocker quiet(this);
  const int index = findText(value, Qt::MatchExactly);
  if (index >= 0) setCurrentIndex(index);
  setEditText(value);
}

void ChoiceBox::set_choices(const std::vector<QString>& choices) {
  const QSignalBlocker quiet(this);
  const QString shown = currentText();
  clear();
  for (const auto& choice : choices) addItem(choice);
  set_value(shown);
}

std::vector<QString> ChoiceBox::choices() const {
  std::vector<QString> items;
  for (int i = 0; i < count(); ++i) items.push_back(itemText(i));
  return items;
}

void ChoiceBox::set_width_in_characters(int characters) {
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(characters);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

bool ChoiceBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == lineEdit() && event->type() == QEvent::MouseButtonPress && isEnabled()) {
    showPopup();
    return true;
  }
  return QComboBox::eventFilter(watched, event);
}

}  // namespace quorvia::desktop
