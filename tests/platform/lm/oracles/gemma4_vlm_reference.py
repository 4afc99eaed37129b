"""Logits of the Python mlx-vlm package's Gemma 4 model for a prompt with images (a test oracle).

Usage: gemma4_vlm_reference.py MODEL_DIR TOKENS IMAGE_BUDGET IMAGE...
TOKENS are comma-separated prompt ids whose image placeholders stand for the IMAGEs in order;
each image goes through mlx-vlm's Gemma 4 image processor with IMAGE_BUDGET soft tokens.
Prints {"logits": [[...], ...], "soft_tokens": [...]} (float32 logits of every position).
"""
import json
import sys
from pathlib import Path

import mlx.core as mx
from PIL import Image
from mlx_vlm.models.gemma4.processing_gemma4 import Gemma4ImageProcessor
from mlx_vlm.utils import load_model


def main():
    folder, tokens, budget, images = Path(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    ids = mx.array([[int(t) for t in tokens.split(",")]])
    model = load_model(folder)
    processor = Gemma4ImageProcessor(max_soft_tokens=budget)
    pixels, soft = [], []
    for path in images:
        data, counts = processor([Image.open(path)])
        pixels.append(mx.array(data["pixel_values"][0]))
        soft.append(int(counts[0]))
    out = model(ids, pixel_values=pixels if pixels else None)
    logits = out.logits.astype(mx.float32)
    print(json.dumps({"logits": logits[0].tolist(), "soft_tokens": soft}))


if __name__ == "__main__":
    main()
