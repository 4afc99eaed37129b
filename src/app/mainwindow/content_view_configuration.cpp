// The processing configuration the window builds from the settings, and the one the settings
// page hands over after a backend change.
#include "app/mainwindow/content_view.h"

#include "app/pipeline/pipeline_service.h"

namespace vantorel::app {

namespace {

using catalogkit::CatalogConfiguration;
using catalogkit::EmbeddingMode;
using catalogkit::ProcessingBackend;

// Turns the settings' text values into a CatalogConfiguration and hands configurations to the
// pipeline service. Both ways in, building from settings and taking a changed configuration, pass
// through keepLocal() when the account has no API client, so cloud choices then give way to local
// ones. Text other than "cloud" selects the local backend.
ProcessingBackend backendOf(const QString& text) {
  return text == QLatin1String("cloud") ? ProcessingBackend::cloud : ProcessingBackend::local;
}

EmbeddingMode embeddingModeOf(const QString& text) {
  if (text == QLatin1String("cloud")) return EmbeddingMode::cloud;
  if (text == QLatin1String("both")) return EmbeddingMode::both;
  return EmbeddingMode::local;
}

// No phase runs in the cloud without the API client that would carry it.
void keepLocal(CatalogConfiguration& c) {
  c.vlm.backend = ProcessingBackend::local;
  c.embedding.backend = ProcessingBackend::local;
  c.folderPlanner.backend = ProcessingBackend::local;
  c.search.backend = ProcessingBackend::local;
  // The mode is a separate field from the embedding backend, so resetting the backend alone would
  // leave "cloud" or "both" in place.
  c.embedding.embeddingMode = EmbeddingMode::local;
}

}  // namespace

catalogkit::CatalogConfiguration ContentView::makeCatalogConfiguration() const {
  const catalogkit::ModelTier processing = PipelineService::tierFromText(processingTier());
  const catalogkit::ModelTier director = PipelineService::tierFromText(directorTier());
  CatalogConfiguration c = CatalogConfiguration::defaults().applyingModelTiers(processing, director);
  c.vlm.backend = backendOf(descriptionBackend());
  c.embedding.backend = backendOf(embeddingBackend());
  c.folderPlanner.backend = backendOf(folderPlannerBackend());
  c.search.backend = backendOf(searchBackend());
  c.embedding.embeddingMode = embeddingModeOf(embeddingMode());
  // Runs after the settings are applied; earlier, the assignments above could bring a cloud
  // backend back.
  if (!environment_.account->apiClient()) keepLocal(c);
  return c;
}

void ContentView::handleBackendChanged(const catalogkit::CatalogConfiguration& configuration) {
  std::shared_ptr<catalogkit::APIClient> client = environment_.account->apiClient();
  const MainWindowAccount::HostedBackend hosted = environment_.account->hostedBackend();
  CatalogConfiguration c = configuration;
  // Checked before the client is moved into configure(), since a moved-from pointer is null.
  if (!client) keepLocal(c);
  service().configure(c, std::move(client), hosted.rest, hosted.realtime);
}

}  // namespace vantorel::app
