#pragma once

#include <QWidget>

class AppModel;

// The settings window behind the tray icon.
class PopoverView final : public QWidget
{
    Q_OBJECT
public:
    explicit PopoverView(AppModel* model, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    AppModel* m_model;
};
