import os
from typing import Literal, NamedTuple, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

_Real = npt.ArrayLike
_F32 = npt.NDArray[np.float32]
_U8 = npt.NDArray[np.uint8]

REASONS: Tuple[str, str, str, str]
LEFT_OUT: Tuple[str, ...]

class FloatFault(ArithmeticError):
    index: int
    reason: str
    line: Optional[int]
    stars: Optional["Stars"]
    table: Optional[bytes]
    def __init__(
        self,
        index: int,
        reason: str,
        line: Optional[int] = ...,
        stars: Optional["Stars"] = ...,
        table: Optional[bytes] = ...,
    ) -> None: ...

class Stars(NamedTuple):
    names: list[bytes]
    alpha: _F32
    delta: _F32
    par: _F32
    miua: _F32
    miud: _F32
    vel: _F32
    problems: list[str]
    @property
    def columns(self) -> Tuple[_F32, _F32, _F32, _F32, _F32, _F32]: ...

@overload
def uvw(
    alpha_h: _Real,
    delta_deg: _Real,
    parallax_as: _Real,
    pmra_as: _Real,
    pmdec_as: _Real,
    rv_kms: _Real,
    *,
    mark_faults: Literal[False] = ...,
    threads: Optional[int] = ...,
) -> Tuple[_F32, _F32, _F32]: ...
@overload
def uvw(
    alpha_h: _Real,
    delta_deg: _Real,
    parallax_as: _Real,
    pmra_as: _Real,
    pmdec_as: _Real,
    rv_kms: _Real,
    *,
    mark_faults: Literal[True],
    threads: Optional[int] = ...,
) -> Tuple[_F32, _F32, _F32, _U8]: ...
def read_in(
    source: Union[str, os.PathLike, bytes, bytearray, memoryview], *, name: Optional[str] = ...
) -> Stars: ...
def format_table(names: Sequence[Union[bytes, str]], U: _Real, V: _Real, W: _Real) -> bytes: ...
@overload
def from_icrs(
    ra_deg: _Real,
    dec_deg: _Real,
    parallax_mas: _Real,
    pmra_masyr: _Real,
    pmdec_masyr: _Real,
    rv_kms: _Real,
    epoch: _Real = ...,
    *,
    keep_nonpositive_parallax: bool = ...,
    left_out: Literal[False] = ...,
) -> Tuple[_F32, _F32, _F32, _F32, _F32, _F32]: ...
@overload
def from_icrs(
    ra_deg: _Real,
    dec_deg: _Real,
    parallax_mas: _Real,
    pmra_masyr: _Real,
    pmdec_masyr: _Real,
    rv_kms: _Real,
    epoch: _Real = ...,
    *,
    keep_nonpositive_parallax: bool = ...,
    left_out: Literal[True],
) -> Tuple[_F32, _F32, _F32, _F32, _F32, _F32, _U8]: ...
def run(
    source: Union[str, os.PathLike, bytes, bytearray, memoryview], *, threads: Optional[int] = ...
) -> bytes: ...
