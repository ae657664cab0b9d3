#pragma once

#include <QPushButton>

#include <memory>

class QAction;
class QMenu;

// A push button that pops up a menu below itself; an exchangeable menu
// layout fills the menu each time it opens.
class ListMenuButton : public QPushButton
{
    Q_OBJECT

public:
    // Fills the menu; the button owns its layout.
    class CustomLayout
    {
    public:
        virtual ~CustomLayout();
        virtual void setupMenu(QMenu *menu) = 0;
    };

    explicit ListMenuButton(QWidget *parent = nullptr);
    ~ListMenuButton() override;

    // Replaces the menu layout; the one held before is deleted.
    void setMenuLayout(CustomLayout *layout);
    CustomLayout *menuLayout() const { return m_layout.get(); }

signals:
    // An entry was chosen: the what's-this text of its action.
    void onItemSelected(const QString &item);

public slots:
    void popupmenu();
    void actionTriggered(QAction *act);

private:
    std::unique_ptr<CustomLayout> m_layout;
};
