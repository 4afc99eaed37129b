import QtQuick
import Vantorel

Text {
    color: AppTheme.textPrimary
    font.pixelSize: 18
    font.weight: Font.DemiBold
    textFormat: Text.PlainText
}
