#include "ui/window/screen_style.h"

#include <QQuickStyle>

namespace beamup {

void ScreenStyle::use()
{
    qputenv("QT_QUICK_CONTROLS_MATERIAL_THEME", "Dark");
    qputenv("QT_QUICK_CONTROLS_MATERIAL_ACCENT", kAccent);
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

} // namespace beamup
