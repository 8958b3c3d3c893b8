"""The Python module tavrim, built by the project's CMake (python/CMakeLists.txt) through
scikit-build: python3 -m pip install --no-build-isolation . (see the README's Python section)."""
from skbuild import setup

setup(
    name="tavrim",
    version="1.0.0",
    description="Exact galactic space velocities U, V, W of stars, on numpy arrays",
    license="See the project's source tree",
    packages=["tavrim"],
    package_dir={"tavrim": "python/tavrim"},
    package_data={"tavrim": ["*.pyi", "py.typed"]},
    python_requires=">=3.7",
    install_requires=["numpy"],
    cmake_args=[
        "-DCMAKE_BUILD_TYPE=Release",
        "-DTAVRIM_TESTS=OFF",
        "-DTAVRIM_PYTHON=ON",
    ],
    cmake_install_target="install-python",
)
