// ChoiceGroup: a titled group of exclusive choices, known by the index of
// the chosen entry (-1 for none), laid out in columns.
#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QStringList>

namespace qx::admin {

class ChoiceGroup : public QGroupBox {
  Q_OBJECT

 public:
  ChoiceGroup(const QString& title, const QStringList& items, int columns, QWidget* parent);

  int Chosen() const { return buttons_.checkedId(); }
  // An index outside the entries selects none.
  void Choose(int index);
  QString ChoiceText(int index) const;

 private:
  QButtonGroup buttons_;
};

}  // namespace qx::admin
