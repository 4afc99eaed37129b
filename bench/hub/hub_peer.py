"""The peer of hub_download_bench: the public hub's Python client fetching the same repository
from the same loopback hub. Prints the seconds of each pass as a JSON list."""
import json
import os
import shutil
import sys
import time

endpoint, repo, work, passes = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
os.environ["HF_ENDPOINT"] = endpoint
os.environ["HF_HUB_DISABLE_TELEMETRY"] = "1"
os.environ["HF_HUB_DISABLE_XET"] = "1"
os.environ["HF_HUB_DISABLE_PROGRESS_BARS"] = "1"

import huggingface_hub  # noqa: E402  (after the environment it reads at import)

times = []
for i in range(passes):
    cache = os.path.join(work, f"peer-{i}")
    start = time.perf_counter()
    huggingface_hub.snapshot_download(repo, cache_dir=cache, allow_patterns=["*.safetensors", "*.json"],
                                      max_workers=8)
    times.append(time.perf_counter() - start)
    shutil.rmtree(cache)
print(json.dumps(times))
