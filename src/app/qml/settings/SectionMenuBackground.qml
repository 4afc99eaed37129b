import QtQuick
import Vantorel

// The section menu's backdrop. The desktop offers no system glass here, so the menu lies on the
// dark surface; a tint is accepted for hosts that pass one and not drawn.
Rectangle {
    property var tint: null
    color: AppTheme.charcoal
}
