from typing import Any, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

_F32 = npt.NDArray[np.float32]
_F64 = npt.NDArray[np.float64]
_U8 = npt.NDArray[np.uint8]

has_from_icrs: bool
left_out_texts: Tuple[str, ...]
name_capacity: int
reason_texts: Tuple[str, ...]

def uvw(
    alpha: _F32, delta: _F32, par: _F32, miua: _F32, miud: _F32, vel: _F32, stop: bool, threads: int
) -> Tuple[_F32, _F32, _F32, _U8, int]: ...
def read_in(
    data: bytes, file_name: str
) -> Tuple[List[bytes], List[_F32], List[str], Optional[Tuple[int, int, int]]]: ...
def format_table(names: List[bytes], U: _F32, V: _F32, W: _F32) -> bytes: ...
def from_icrs(
    ra: _F64,
    dec: _F64,
    parallax: _F64,
    pmra: _F64,
    pmdec: _F64,
    rv: _F64,
    epoch: _F64,
    keep_nonpositive_parallax: bool,
) -> Tuple[_F32, _F32, _F32, _F32, _F32, _F32, _U8]: ...
