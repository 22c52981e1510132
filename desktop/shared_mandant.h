// The one mandant choice every tab with a mandant box shares. Every write signals `changed`,
// also a write of the value it already has (the write trace of the choice): the tab family
// saves it as the setting `mandant_filter` and applies it to all tabs a moment later.
#pragma once

#include <QObject>
#include <QString>
#include <string>

namespace quorvia::desktop {

class SharedMandant : public QObject {
  Q_OBJECT

 public:
  // `initial` is the stored choice; empty means "Alle".
  explicit SharedMandant(const std::string& initial, QObject* parent = nullptr);

  const std::string& value() const { return value_; }
  void set(const std::string& value);

 signals:
  void changed(const QString& value);

 private:
  std::string value_;
};

}  // namespace quorvia::desktop
