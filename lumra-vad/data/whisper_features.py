"""Writes the 80-band log-mel feature graph "WhisperPreprocessor80" (8 s window).

Usage: whisper_features.py OUT.onnx
"""
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

SAMPLE_RATE = 16000
N_FFT = 400
HOP = 160
N_MELS = 80
SAMPLES = 128000


def hz_to_mel(f):
    f = np.asanyarray(f, dtype=np.float64)
    f_sp = 200.0 / 3
    mels = f / f_sp
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    high = f >= min_log_hz
    mels = np.where(high, min_log_mel + np.log(np.maximum(f, 1e-10) / min_log_hz) / logstep, mels)
    return mels


def mel_to_hz(m):
    m = np.asanyarray(m, dtype=np.float64)
    f_sp = 200.0 / 3
    freqs = f_sp * m
    min_log_hz = 1000.0
    min_log_mel = min_log_hz / f_sp
    logstep = np.log(6.4) / 27.0
    high = m >= min_log_mel
    return np.where(high, min_log_hz * np.exp(logstep * (m - min_log_mel)), freqs)


def mel_bank():
    """Slaney-scale, Slaney-normalised triangular filters, shape [201, 80]."""
    fft_freqs = np.linspace(0, SAMPLE_RATE / 2, 1 + N_FFT // 2)
    mel_pts = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), N_MELS + 2))
    fdiff = np.diff(mel_pts)
    ramps = mel_pts[:, None] - fft_freqs[None, :]
    weights = np.zeros((N_MELS, len(fft_freqs)))
    for i in range(N_MELS):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    enorm = 2.0 / (mel_pts[2:N_MELS + 2] - mel_pts[:N_MELS])
    weights *= enorm[:, None]
    return weights.astype(np.float32).T.copy()


def const(name, array):
    return helper.make_node("Constant", [], [name], value=numpy_helper.from_array(array, name))


def dft_matrix():
    """Hann-windowed one-sided DFT as a [400, 402] matrix: cosines, then sines."""
    n = np.arange(N_FFT)[:, None]
    k = np.arange(N_FFT // 2 + 1)[None, :]
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(N_FFT) / N_FFT)
    angle = 2 * np.pi * ((n * k) % N_FFT) / N_FFT
    return np.concatenate([window[:, None] * np.cos(angle), -window[:, None] * np.sin(angle)],
                          axis=1).astype(np.float64)


def build():
    # The transform is one matrix product over framed audio, which ONNX Runtime runs
    # several times faster than its STFT operator. Frame t is hops t and t + 1 and half
    # of hop t + 2, so FRAMES + 2 hops of the padded signal give the frames kept (the
    # STFT's last frame is dropped).
    frames = SAMPLES // HOP
    hops = frames + 2
    bins = N_FFT // 2 + 1
    i64 = lambda *v: np.array(v, dtype=np.int64)  # noqa: E731
    nodes = [
        const("pads", i64(0, N_FFT // 2, 0, N_FFT // 2)),
        helper.make_node("Pad", ["waveforms", "pads"], ["padded"], mode="reflect"),
        helper.make_node("Cast", ["padded"], ["padded64"], to=TensorProto.DOUBLE),
        const("zero", i64(0)),
        const("one", i64(1)),
        const("axis_1", i64(1)),
        const("hops_length", i64(hops * HOP)),
        helper.make_node("Slice", ["padded64", "zero", "hops_length", "axis_1"], ["whole_hops"]),
        const("hop_shape", i64(0, hops, HOP)),
        helper.make_node("Reshape", ["whole_hops", "hop_shape"], ["hop_rows"]),
        const("frames", i64(frames)),
        const("frames_1", i64(frames + 1)),
        helper.make_node("Slice", ["hop_rows", "zero", "frames", "axis_1"], ["first_hops"]),
        helper.make_node("Slice", ["hop_rows", "one", "frames_1", "axis_1"], ["second_hops"]),
        const("tail_from", i64(2, 0)),
        const("tail_to", i64(frames + 2, N_FFT - 2 * HOP)),
        const("tail_axes", i64(1, 2)),
        helper.make_node("Slice", ["hop_rows", "tail_from", "tail_to", "tail_axes"],
                         ["tail_hops"]),
        helper.make_node("Concat", ["first_hops", "second_hops", "tail_hops"], ["framed"],
                         axis=2),
        const("dft", dft_matrix()),
        helper.make_node("MatMul", ["framed", "dft"], ["spectrum"]),
        helper.make_node("Mul", ["spectrum", "spectrum"], ["squares"]),
        const("bins", i64(bins)),
        const("all_bins", i64(2 * bins)),
        const("last_axis", i64(2)),
        helper.make_node("Slice", ["squares", "zero", "bins", "last_axis"], ["real_squares"]),
        helper.make_node("Slice", ["squares", "bins", "all_bins", "last_axis"],
                         ["imaginary_squares"]),
        helper.make_node("Add", ["real_squares", "imaginary_squares"], ["power64"]),
        helper.make_node("Cast", ["power64"], ["power"], to=TensorProto.FLOAT),
        const("mel", mel_bank()),
        helper.make_node("MatMul", ["power", "mel"], ["mel_power"]),
        const("floor", np.array(1e-10, dtype=np.float32)),
        helper.make_node("Max", ["mel_power", "floor"], ["clamped"]),
        helper.make_node("Log", ["clamped"], ["ln"]),
        const("inv_ln10", np.array(1.0 / np.log(10.0), dtype=np.float32)),
        helper.make_node("Mul", ["ln", "inv_ln10"], ["log10"]),
        helper.make_node("ReduceMax", ["log10"], ["peak"], keepdims=0),
        const("range", np.array(8.0, dtype=np.float32)),
        helper.make_node("Sub", ["peak", "range"], ["lowest"]),
        helper.make_node("Max", ["log10", "lowest"], ["raised"]),
        const("four", np.array(4.0, dtype=np.float32)),
        helper.make_node("Add", ["raised", "four"], ["shifted"]),
        helper.make_node("Div", ["shifted", "four"], ["scaled"]),
        helper.make_node("Transpose", ["scaled"], ["features"], perm=[0, 2, 1]),
        const("hop", np.array(HOP, dtype=np.int64)),
        helper.make_node("Div", ["waveforms_lens", "hop"], ["features_lens"]),
    ]
    graph = helper.make_graph(
        nodes,
        "WhisperPreprocessor80",
        [
            helper.make_tensor_value_info("waveforms", TensorProto.FLOAT, ["batch", SAMPLES]),
            helper.make_tensor_value_info("waveforms_lens", TensorProto.INT64, ["batch"]),
        ],
        [
            helper.make_tensor_value_info("features", TensorProto.FLOAT,
                                          ["batch", N_MELS, SAMPLES // HOP]),
            helper.make_tensor_value_info("features_lens", TensorProto.INT64, ["batch"]),
        ],
    )
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 17)],
                              producer_name="lumra")
    model.ir_version = 8
    onnx.checker.check_model(model)
    return model


if __name__ == "__main__":
    onnx.save(build(), sys.argv[1])
