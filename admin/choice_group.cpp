/*
 * Builds a titled QGroupBox of radio buttons, each registered in the button group under its list
 * index. Chosen, Choose and ChoiceText therefore all work by that same index.
 */
#include "admin/choice_group.h"

#include <QGridLayout>
#include <QRadioButton>

namespace qx::admin {

ChoiceGroup::ChoiceGroup(const QString& title, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(title, parent) {
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(6, 2, 2, 2);
  layout->setVerticalSpacing(0);
  // Rows per column are rounded up, and buttons fill each column top to bottom before the next.
  // Five items in two columns give three rows: items 0 to 2 in column 0, items 3 and 4 in column
  // 1.
  const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    buttons_.addButton(button, i);
    layout->addWidget(button, i % rows, i / rows);
  }
}

void ChoiceGroup::Choose(int index) {
  if (QAbstractButton* button = buttons_.button(index)) {
    button->setChecked(true);
    return;
  }
  // An exclusive group keeps one entry checked unless told otherwise.
  buttons_.setExclusive(false);
  for (QAbstractButton* button : buttons_.buttons()) button->setChecked(false);
  buttons_.setExclusive(true);
}

QString ChoiceGroup::ChoiceText(int index) const {
  const QAbstractButton* button = buttons_.button(index);
  // An index with no button gives an empty string.
  return button ? button->text() : QString();
}

}  // namespace qx::admin
