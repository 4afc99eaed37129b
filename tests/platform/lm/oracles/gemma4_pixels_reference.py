"""Pixel values of the Python mlx-vlm package's Gemma 4 image processor (a test oracle only).

Usage: gemma4_pixels_reference.py (IMAGE MAX_SOFT_TOKENS OUT_FILE)...
For each triple, writes the processed pixels (channels first, float32, native byte order) to
OUT_FILE; prints a list of {"shape": [3, H, W], "soft_tokens": N}, one per triple.
"""
import json
import sys

import numpy as np
from PIL import Image
from mlx_vlm.models.gemma4.processing_gemma4 import Gemma4ImageProcessor


def main():
    args = sys.argv[1:]
    results = []
    for i in range(0, len(args), 3):
        path, budget, out = args[i], int(args[i + 1]), args[i + 2]
        processor = Gemma4ImageProcessor(max_soft_tokens=budget)
        data, soft = processor([Image.open(path)])
        pixels = data["pixel_values"][0]
        np.ascontiguousarray(pixels, dtype=np.float32).tofile(out)
        results.append({"shape": list(pixels.shape), "soft_tokens": int(soft[0])})
    print(json.dumps(results))


if __name__ == "__main__":
    main()
