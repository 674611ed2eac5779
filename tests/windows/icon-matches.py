#!/usr/bin/env python3
"""Whether a window's icon, as `xprop -notype _NET_WM_ICON` prints it, shows
the picture of an .ico file: every size the window offers that the file has
too must match it pixel for pixel (a channel may differ by a little, where
Wine or Qt round through premultiplied alpha). Exit status 0 when it does.

    icon-matches.py XPROP_OUTPUT ICO_FILE
"""
import re
import subprocess
import sys


def window_images(text):
    numbers = [int(n) for n in re.findall(r'\d+', text.split('=', 1)[1])] if '=' in text else []
    images = {}
    while len(numbers) >= 2:
        width, height = numbers[0], numbers[1]
        pixels = numbers[2:2 + width * height]
        if width <= 0 or height <= 0 or len(pixels) < width * height:
            break
        # ARGB in one number each; as RGBA bytes.
        images[(width, height)] = [((p >> s) & 0xFF) for p in pixels for s in (16, 8, 0, 24)]
        numbers = numbers[2 + width * height:]
    return images


def file_image(path, index, width, height):
    raw = subprocess.run(['convert', f'{path}[{index}]', '-depth', '8', 'rgba:-'],
                         check=True, capture_output=True).stdout
    return list(raw) if len(raw) == width * height * 4 else None


def main():
    shown = window_images(open(sys.argv[1]).read())
    sizes = subprocess.run(['identify', '-format', '%w %h\n', sys.argv[2]],
                           check=True, capture_output=True, text=True).stdout.split('\n')
    compared = 0
    for index, line in enumerate(sizes):
        if not line.strip():
            continue
        width, height = map(int, line.split())
        if (width, height) not in shown:
            continue
        expected = file_image(sys.argv[2], index, width, height)
        got = shown[(width, height)]
        # Fully transparent pixels may carry any colour.
        for i in range(0, len(got), 4):
            if expected[i + 3] == 0 and got[i + 3] == 0:
                continue
            if any(abs(got[i + c] - expected[i + c]) > 3 for c in range(4)):
                print(f'{width}x{height}: pixel {i // 4} is {got[i:i + 4]}, the file has {expected[i:i + 4]}')
                return 1
        compared += 1
    if compared == 0:
        print(f'the window offers {sorted(shown)}, none of the file\'s sizes')
        return 1
    print(f'{compared} sizes match the file')
    return 0


sys.exit(main())
