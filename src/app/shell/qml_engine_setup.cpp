#include "app/shell/qml_engine_setup.h"

#include <QQmlContext>
#include <QQmlEngine>

#include "app/shell/app_state.h"
#include "app/shell/clip_frames.h"
#include "app/shell/view_network_guard.h"

namespace vantorel::app {

void prepareQmlEngine(QQmlEngine& engine, AppState& state) {
  engine.setNetworkAccessManagerFactory(&ViewNetworkGuard::shared());
  engine.addImportPath(QStringLiteral("qrc:/"));
  engine.addImageProvider(QString::fromLatin1(ClipFrameStore::kProviderId),
                          new ClipFrameImageProvider(state.frameStore()));
  engine.rootContext()->setContextProperty(QStringLiteral("appState"), &state);
}

}  // namespace vantorel::app
