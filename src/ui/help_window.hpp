#pragma once
// The help window: the bundled help pages, one anchor per topic number.
#include <QTextBrowser>

namespace kestrova::ui {

class HelpWindow : public QTextBrowser {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent = nullptr);
    // Topic 0: the contents page; others: that topic's anchor.
    void show_topic(int topic);
};

// The about box: product, version, support address, libraries and their licences.
void show_about_box(QWidget* parent);
QString about_text();

}  // namespace kestrova::ui
