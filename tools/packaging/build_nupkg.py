#!/usr/bin/env python3
"""Writes the NuGet package of the C# binding: the assembly and its XML
documentation for net461, the native library of each runtime, the binding's
README, and the manifest. A .nupkg is a zip in the Open Packaging
Conventions' layout; Debian's nuget (2.8) can't pack a licence expression or
a readme, so the zip is written here.

Usage: build_nupkg.py --version X.Y.Z --assembly ZentorOptimizer.Net.dll
                      --readme README.md --windows-library DLL
                      --linux-library LIB.so --out FOLDER
"""
import argparse
import os
import sys
import zipfile
from xml.sax.saxutils import escape

ID = "ZentorOptimizer"
# What mcs builds against Mono's 4.5 profile; the oldest framework that
# .NET (Core) and .NET 5 and later accept from a package without a
# netstandard assembly, and that Mono loads.
FRAMEWORK = "net461"
DESCRIPTION = ("C# binding of the ZentorOptimizer library: NVIDIA GPU queries, the primary "
               "monitor's gamma ramp, the built-in display's scaling. Carries the native "
               "library for win-x64 and linux-x64.")
TAGS = "gpu nvidia gamma display scaling dpi native"

NUSPEC = """<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://schemas.microsoft.com/packaging/2013/05/nuspec.xsd">
  <metadata>
    <id>{id}</id>
    <version>{version}</version>
    <authors>The ZentorOptimizer authors</authors>
    <license type="expression">MIT</license>
    <requireLicenseAcceptance>false</requireLicenseAcceptance>
    <description>{description}</description>
    <readme>README.md</readme>
    <tags>{tags}</tags>
    <dependencies>
      <group targetFramework=".NETFramework4.6.1" />
    </dependencies>
  </metadata>
</package>
"""
CONTENT_TYPES = """<?xml version="1.0" encoding="utf-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
  <Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml" />
  <Default Extension="nuspec" ContentType="application/octet" />
  <Default Extension="dll" ContentType="application/octet" />
  <Default Extension="xml" ContentType="application/octet" />
  <Default Extension="so" ContentType="application/octet" />
  <Default Extension="md" ContentType="application/octet" />
</Types>
"""
RELATIONSHIPS = """<?xml version="1.0" encoding="utf-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
  <Relationship Type="http://schemas.microsoft.com/packaging/2010/07/manifest" Target="/{id}.nuspec" Id="manifest" />
</Relationships>
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("--version", "--assembly", "--readme", "--windows-library",
                   "--linux-library", "--out"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()

    documentation = os.path.splitext(args.assembly)[0] + ".xml"
    members = [
        (args.assembly, f"lib/{FRAMEWORK}/{os.path.basename(args.assembly)}"),
        (documentation, f"lib/{FRAMEWORK}/{os.path.basename(documentation)}"),
        (args.windows_library, "runtimes/win-x64/native/ZentorOptimizer.dll"),
        (args.linux_library, "runtimes/linux-x64/native/libZentorOptimizer.so"),
        (args.readme, "README.md"),
    ]
    for source, _ in members:
        if not os.path.isfile(source):
            sys.exit(f"{source} is not a file")

    path = os.path.join(args.out, f"{ID}.{args.version}.nupkg")
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED) as package:
        package.writestr("_rels/.rels", RELATIONSHIPS.format(id=ID))
        package.writestr("[Content_Types].xml", CONTENT_TYPES)
        package.writestr(f"{ID}.nuspec", NUSPEC.format(
            id=ID, version=escape(args.version), description=escape(DESCRIPTION), tags=TAGS))
        for source, member in members:
            package.write(source, member)
    os.replace(path + ".part", path)


if __name__ == "__main__":
    main()
