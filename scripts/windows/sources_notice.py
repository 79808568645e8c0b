#!/usr/bin/env python3
"""sources_notice.py LICENCES GCC-VERSION MINGW-VERSION: the bundle's French notice of
where the exact sources of what it ships are, from the SOURCE file ("package version")
that each piece of build-deps.sh leaves beside its licence."""
import os
import sys

licences, gcc_version, mingw_version = sys.argv[1:4]

# Where each piece goes in the bundle, and under which licence it ships.
PIECES = [
    ("qt", "les DLL Qt6*.dll, platforms\\, styles\\", "LGPL 3 (ou GPL 2/3)"),
    ("sqlite", "dans morvelan.exe, morvelan-convert.exe et osgeo4w\\bin\\libgdal-32.dll", "domaine public"),
    ("libdeflate", "dans morvelan.exe et morvelan-convert.exe", "MIT"),
    ("gdal", "osgeo4w\\ (libgdal-32.dll, gdalinfo.exe, gdal_translate.exe, gdalbuildvrt.exe, gdalwarp.exe, share\\gdal)", "MIT"),
    ("proj", "dans libgdal-32.dll, osgeo4w\\share\\proj", "MIT"),
    ("poppler", "dans libgdal-32.dll (qui est donc sous GPL)", "GPL 2 ou GPL 3"),
    ("geos", "dans libgdal-32.dll", "LGPL 2.1 ou ultérieure"),
    ("freetype", "dans libgdal-32.dll et mupdf\\mutool.exe", "FreeType License (FTL) ou GPL 2"),
    ("libjpeg-turbo", "dans libgdal-32.dll et mupdf\\mutool.exe", "IJG, BSD 3 clauses, zlib"),
    ("mupdf", "mupdf\\mutool.exe", "GNU AGPL 3 ou ultérieure"),
    ("jbig2dec", "dans mupdf\\mutool.exe", "GNU AGPL 3 ou ultérieure"),
    ("zlib", "dans mupdf\\mutool.exe", "zlib"),
    ("openjpeg2", "dans mupdf\\mutool.exe", "BSD 2 clauses"),
    ("harfbuzz", "dans mupdf\\mutool.exe", "MIT"),
    ("mujs", "dans mupdf\\mutool.exe", "ISC"),
]

lines = [
    "Sources des programmes et bibliothèques livrés avec Morvelan",
    "=============================================================",
    "",
    "Morvelan est un logiciel libre sous GNU GPL 3 ou ultérieure (licences\\Morvelan).",
    "Tout ce que contient ce dossier est construit à partir des paquets source de",
    "Debian 12 (bookworm) nommés ci-dessous, avec les correctifs de Debian, par les",
    "scripts de licences\\sources\\scripts\\windows (build-deps.sh, puis build.sh) et le",
    "compilateur mingw-w64 de Debian. Ces paquets s'obtiennent avec",
    "« apt-get source PAQUET=VERSION » ou sur l'archive de Debian (snapshot.debian.org",
    "garde toutes les versions). Sur simple demande, nous fournissons aussi ces sources",
    "exactes, comme la GPL et l'AGPL le prévoient.",
    "",
    "Paquet source Debian, version      où il se trouve ici, et sa licence",
    "",
]
for piece, where, licence in PIECES:
    with open(os.path.join(licences, piece, "SOURCE"), encoding="utf-8") as f:
        package, version = f.read().split()
    lines.append(f"{package} {version}")
    lines.append(f"    {where} ; {licence} (licences\\{piece})")
lines.append(f"gcc-mingw-w64 {gcc_version}")
lines.append("    libstdc++-6.dll, libgcc_s_seh-1.dll ; GPL 3 avec exception de bibliothèque (licences\\gcc-runtime)")
lines.append(f"mingw-w64 {mingw_version}")
lines.append("    libwinpthread-1.dll et le code de démarrage ; licences de mingw-w64 (licences\\mingw-w64)")
lines += [
    "",
    "Remarques",
    "- mutool.exe (MuPDF, AGPL) est un programme à part que Morvelan lance ; il n'est",
    "  pas lié à Morvelan. Le remplacement de l'analyseur HTML de MuPDF (gumbo, dont",
    "  l'archive ne sert plus la source) est dans scripts\\windows\\deps\\gumbo.",
    "- Les versions de jbig2dec et zlib sont les premières de Debian 12 quand l'archive",
    "  ne sert plus leurs mises à jour de sécurité.",
    "- Portions of this software are copyright © The FreeType Project",
    "  (www.freetype.org). All rights reserved.",
    "- This software is based in part on the work of the Independent JPEG Group.",
]
sys.stdout.write("\n".join(lines) + "\n")
