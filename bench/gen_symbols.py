#!/usr/bin/env python3
"""Writes the C source of a firmware-like image with N global variables (argv[1], argv[2])."""
import sys

path, n = sys.argv[1], int(sys.argv[2])
kinds = ["int16_t", "uint16_t", "uint32_t", "struct pair", "int16_t_arr", "float"]
with open(path, "w") as f:
    f.write("#include <stdint.h>\nstruct pair { int16_t a; uint16_t b; };\n")
    for i in range(n):
        k = kinds[i % len(kinds)]
        if k == "int16_t_arr":
            f.write(f"int16_t buf_{i}[4];\n")
        elif k == "struct pair":
            f.write(f"struct pair pair_{i};\n")
        else:
            f.write(f"{k} var_{i};\n")
    f.write("int main(void) { return 0; }\n")
