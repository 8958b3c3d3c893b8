// trig_tables.h - the constants of the sine and cosine, as integers: each value times a
// power of two, rounded as its comment says, high word first; and as doubles.
//
// Made by tools/trig_tables from 600-bit MPFR values; not to be edited by hand. A test
// holds this file to what the generator makes: after a change to the generator, run
//   build/release/tools/trig_tables > src/kinematics/trig_tables.h
#pragma once

#include <cstdint>

namespace tavrim {
namespace trig_tables {

// pi/2 times 2^180, rounded to nearest.
constexpr std::uint64_t half_pi_180[3] = {0x001921fb54442d18u, 0x469898cc51701b83u,
                                          0x9a252049c1114cfau};

// pi/2 times 2^126, rounded to nearest.
constexpr std::uint64_t half_pi_126[2] = {0x6487ed5110b4611au, 0x62633145c06e0e69u};

// 2/pi times 2^320, rounded down.
constexpr std::uint64_t two_over_pi_320[5] = {0xa2f9836e4e441529u, 0xfc2757d1f534ddc0u,
                                              0xdb6295993c439041u, 0xfe5163abdebbc561u,
                                              0xb7246e3a424dd2e0u};

// sin(k/64) and cos(k/64) times 2^128, rounded to nearest, for k = 1 .. 51: 51/64 lies
// beyond pi/4, the largest reduced angle. Entry 0 is not used.
struct step_entry {
  // Each pair is one unsigned 128-bit fraction, the value being (s[0] times 2^64 plus s[1]) over
  // 2^128, so it carries no sign and must stay below 1. Rounding to nearest leaves an absolute
  // error of at most 2^-129. The smallest sine, at 1/64, starts with six zero bits and so keeps
  // 122 significant ones. For 1/64 the cosine begins 0xfff8, which is 1 - 8/65536 = 1 - 1/8192, as
  // 1 - x^2/2 gives for x = 1/64. Swapping the two words would still compile and give wrong
  // values.
  std::uint64_t s[2], c[2];
};

// One more than the largest k, because the index is k itself and the unused entry 0 takes a place.
// pi/4 times 64 is about 50.27, so an angle up to pi/4 gives 50 when rounded down or to nearest
// and 51 when rounded up; all three stay in bounds, while 52 would read past the end. Keep it
// equal to the number of rows below: with too many rows the array does not compile, but with too
// few the compiler fills the missing entries with zeros and says nothing.
constexpr int step_count = 52;

// Position alone ties a row to its angle, since k is not stored, so the rows must stay in order
// without gaps. Entry 0 is zeros because cos 0 = 1 would need 2^128, one bit more than the two
// words hold; read as data it would say that cos 0 is 0, so an index of 0 needs its own handling.
// As an example, 0.3 times 64 is 19.2: row 19 stands for 0.296875 and leaves 0.003125. Its sine
// word begins 0x4ae3, and 19171/65536 is about 0.2925, the sine of 0.296875.
constexpr step_entry steps[step_count] = {
    {{0x0000000000000000u, 0x0000000000000000u},
     {0x0000000000000000u, 0x0000000000000000u}}, // 0/64
    {{0x03fff5555dddda9du, 0xaa938cac1f113dcau},
     {0xfff8000aaaa4fa51u, 0x4514074bde6ace45u}}, // 1/64
    {{0x07ffaaabbbba1ba3u, 0x2bf904ddb51e4656u},
     {0xffe000aaa93e9589u, 0x576da4ec94946fb9u}}, // 2/64
    {{0x0bfee008197dd454u, 0xcc841722cd0cc475u},
     {0xffb8035fefccf674u, 0xc4a9f9b72a141836u}}, // 3/64
    {{0x0ffd557776a76d5au, 0x5d259b2f692d4acbu},
     {0xff800aaa4fa69a65u, 0x070f73284de215b9u}}, // 4/64
    {{0x13facb12d1755a9bu, 0x79bab59ae5d278c9u},
     {0xff381a094f7b771au, 0x05e641b4834be063u}}, // 5/64
    {{0x17f701032550e41au, 0xfc2d1800501a1008u},
     {0xfee035fbf35cda63u, 0x2056a6bf1b6b28e0u}}, // 6/64
    {{0x1bf1b78568391d7au, 0x461077a9331f2958u},
     {0xfe78640074cd88f5u, 0x1ebc368c35611b2bu}}, // 7/64
    {{0x1feaaeee86ee35cau, 0x069a86721f89f85au},
     {0xfe00aa93eade9b6du, 0x1e6a129df6f18ce5u}}, // 8/64
    {{0x23e1a7af5f9d5d48u, 0x8357b344b2da517au},
     {0xfd791131e25e97abu, 0x54c7b317625d2cc1u}}, // 9/64
    {{0x27d66258bacd96a3u, 0xeb335b365c87d594u},
     {0xfce1a053e621438bu, 0x6d60c76e8c45bf0bu}}, // 10/64
    {{0x2bc89f9f424de548u, 0x5de7ce03b2514953u},
     {0xfc3a6170f767ac73u, 0x5d63d99a9d439e1eu}}, // 11/64
    {{0x2fb8205f75e56a2bu, 0x56a1c4792f856258u},
     {0xfb835efcf670dd2cu, 0xe6fe7924697eea14u}}, // 12/64
    {{0x33a4a5a19d862467u, 0x10f602c44df4fa51u},
     {0xfabca467fb3cb8f1u, 0xd069f01d8ea33adeu}}, // 13/64
    {{0x378df09db8c332ceu, 0x0d2b53d865582e45u},
     {0xf9e63e1d9e8b6f6fu, 0x2e296bae5b5ed9c1u}}, // 14/64
    {{0x3b73c2bf6b4b9f66u, 0x8ef9499c81f0d965u},
     {0xf90039843324f9b9u, 0x40416c1984b6cbedu}}, // 15/64
    {{0x3f55dda9e62aed75u, 0x13bd7b8e6a3d1636u},
     {0xf80aa4fbef750ba7u, 0x83d33cb95f94f8a4u}}, // 16/64
    {{0x4334033bcd90d660u, 0x4f5f36c1d4b84452u},
     {0xf7058fde0788dfc8u, 0x05b8fe88789e4f42u}}, // 17/64
    {{0x470df5931ae1d946u, 0x076fe0dcff47fe32u},
     {0xf5f10a7bb77d3dfau, 0x0c1da8b578427833u}}, // 18/64
    {{0x4ae37710fad27c8au, 0xa9c4cf96c03519bau},
     {0xf4cd261d3e6c15bbu, 0x369c8758630d2ac0u}}, // 19/64
    {{0x4eb44a5da74f6002u, 0x07aaa090f0734e29u},
     {0xf399f500c9e9fd37u, 0xae9957263dab8877u}}, // 20/64
    {{0x5280326c3cf48182u, 0x3ba6bb08eac82c21u},
     {0xf2578a595224dd2eu, 0x6bfa2eb2f99cc675u}}, // 21/64
    {{0x5646f27e8bd65cbeu, 0x3a5d61ff06572291u},
     {0xf105fa4d66b607a6u, 0x7d44e04272520443u}}, // 22/64
    {{0x5a084e28e35fda27u, 0x76dfdbbb5531d74du},
     {0xefa559f5ec3aec3au, 0x4eb03319278a2d42u}}, // 23/64
    {{0x5dc40955d9084f48u, 0xa94675a2498de5d8u},
     {0xee35bf5ccac89052u, 0xcd91ddb734d3a47eu}}, // 24/64
    {{0x6179e84a09a5258au, 0x40e9b5face03e526u},
     {0xecb7417b8d4ee3feu, 0xc37aba4073aa48f2u}}, // 25/64
    {{0x6529afa7d51b1296u, 0x31ec197c0a840a12u},
     {0xeb29f839f201fd13u, 0xb93796827916a78fu}}, // 26/64
    {{0x68d3247314332797u, 0x3bc712bcc4ccddc4u},
     {0xe98dfc6c6be031e6u, 0x0dd3089cbdd18a76u}}, // 27/64
    {{0x6c760c14c8585a51u, 0xdbd34660ae6c52acu},
     {0xe7e367d2956cfb16u, 0xb6aa11e5419cd005u}}, // 28/64
    {{0x70122c5ec5028c8cu, 0xff33abf4fd340cccu},
     {0xe62a551594b970a7u, 0x70b15d41d4c0e484u}}, // 29/64
    {{0x73a74b8f52947b68u, 0x1baf6928eb3fb021u},
     {0xe462dfc670d421abu, 0x3d1a15901228f147u}}, // 30/64
    {{0x77353054ca72690du, 0x4c6e171fd99e6b3au},
     {0xe28d245c58baef72u, 0x225e232abc003c43u}}, // 31/64
    {{0x7abba1d12c17bfa1u, 0xd92f0d93f60ded9au},
     {0xe0a94032dbea7cedu, 0xbddd9da2fafad985u}}, // 32/64
    {{0x7e3a679daaf25c67u, 0x6542bcb4028d0964u},
     {0xdeb7518814a7a931u, 0xbbcc88c109cd41c5u}}, // 33/64
    {{0x81b149ce34caa5a4u, 0xe650f8d09fd4d6aau},
     {0xdcb7777ac4207051u, 0x68f31e3eb780ce9du}}, // 34/64
    {{0x852010f4f0800521u, 0x378bd8dd614753d1u},
     {0xdaa9d20860827063u, 0xfde51c09e855e993u}}, // 35/64
    {{0x88868625b4e1dbb2u, 0x3133101330225272u},
     {0xd88e820b1526311du, 0xd561efbc0c1a9a53u}}, // 36/64
    {{0x8be472f9776d809au, 0xf2b88171243d63d6u},
     {0xd665a937b4ef2b1fu, 0x6d51bad6d988a442u}}, // 37/64
    {{0x8f39a191b2ba6122u, 0xa3fa4f41d5a3ffd4u},
     {0xd42f6a1b9f0168cdu, 0xf031c2f63c8d9305u}}, // 38/64
    {{0x9285dc9bc45dd9eau, 0x3d02457bcce59c41u},
     {0xd1ebe81a95ee752eu, 0x48a26bcd32d6e923u}}, // 39/64
    {{0x95c8ef544210ec0bu, 0x91c49bd2aa09e851u},
     {0xcf9b476c897c25c5u, 0xbfe750dd3f308eafu}}, // 40/64
    {{0x9902a58a45e27bedu, 0x68412b426b675ed5u},
     {0xcd3dad1b5328a2e4u, 0x59f993f4f510881au}}, // 41/64
    {{0x9c32cba2b14156efu, 0x05256c4f857991cau},
     {0xcad33f00658fe5e8u, 0x204bbc0f3a66a0e7u}}, // 42/64
    {{0x9f592e9b66a9cf90u, 0x6a3c7aa3c1019985u},
     {0xc85c23c26ed7b6f0u, 0x14ef546c47929682u}}, // 43/64
    {{0xa2759c0e79c35582u, 0x527c32b55f5405c2u},
     {0xc5d882d2ee48030cu, 0x7c07d28e981e3480u}}, // 44/64
    {{0xa587e23555bb0808u, 0x6d02b9c662cdd293u},
     {0xc348846bbd363133u, 0x8ffe2bfe9dd1381au}}, // 45/64
    {{0xa88fcfebd9a8dd47u, 0xe2f3c76ef9e24399u},
     {0xc0ac518c8b6ae710u, 0xba37a3eeb90cb15bu}}, // 46/64
    {{0xab8d34b36acd9872u, 0x10ed343ec65d7e3bu},
     {0xbe0413f84f2a771cu, 0x614946a88cbf4da2u}}, // 47/64
    {{0xae7fe0b5fc786b2du, 0x966e1d6af140a488u},
     {0xbb4ff632a908f73eu, 0xc151839cb9d993b5u}}, // 48/64
    {{0xb167a4c90d63c424u, 0x4cf5493b7cc23bd4u},
     {0xb890237d3bb3c284u, 0xb614a0539016bfa1u}}, // 49/64
    {{0xb44452709a597529u, 0x05913765434a59d1u},
     {0xb5c4c7d4f7dae915u, 0xac786ccf4b1a498du}}, // 50/64
    {{0xb715bbe205ef06f1u, 0x8d67a8052ace9125u},
     {0xb2ee0fef5c65cf9au, 0x0f92e3320e22d00fu}}, // 51/64
};

// The same in doubles, for the fast route of the catalogue's angles.
//
// pi/2 in three parts: the first a multiple of 2^-42, the second of 2^-85 (n times either
// is exact for n below 2^10), the third the double nearest the rest; all to nearest.
constexpr double half_pi_part1 = 0x1.921fb54442cp+0;
// Positive, because the first part was rounded down: pi/2 continues with the hex digits d18469
// where the first part ends in c. Counted in units of 2^-85 this part is an integer below 2^42, so
// its product with an n below 2^10 stays below 2^52 and fits the 53 bits of a double without
// rounding. A version with more digits would be closer to pi/2 but would lose that exactness, and
// the error would then be multiplied into the reduced angle. Angles below 2^10 need n of at most
// 652, well inside the bound.
constexpr double half_pi_part2 = 0x1.18469898cc8p-44;
// Negative, because the second part was rounded up: the digits of pi/2 go on with cc517 where that
// part has cc8, so the first two parts together exceed pi/2 by about 1.46 times 2^-87. This part
// takes the excess back and leaves an error of at most 2^-140, which even n near 2^10 raises only
// to about 2^-130. Unlike the other two it is not cut short for exact products, so n times it may
// round. The three must be kept apart and applied separately, as their sum in one double would
// drop the lower digits.
constexpr double half_pi_part3 = -0x1.747f23e32ed7p-87;

// -1/6 as the double nearest it and the double nearest the rest.
constexpr double minus_sixth_high = -0x1.5555555555555p-3;
// The binary digits of 1/6 repeat, so the rest after the high part has the same digits again,
// scaled by 2^-54, which is why only the exponent differs (-57 against -3). Both parts are
// negative because the high one was rounded towards zero. The high part alone is off by one part
// in 2^54; the pair is off by one part in 2^108. The low part is a third of a unit in the last
// place of the high one, so adding the two in a double just returns the high part: they have to be
// carried as a pair.
constexpr double minus_sixth_low = -0x1.5555555555555p-57;

// sin(k/256) and cos(k/256), each as the double nearest it and the double nearest the
// rest, for k = 0 .. 202: 201/256 holds the largest reduced angle, pi/4 and a hair.
struct fine_step {
  // Element 0 is the value rounded to a double and element 1 the correction, so the value is their
  // unevaluated sum, and the correction is at most half a unit in the last place of element 0. It
  // is negative where element 0 was rounded up. For 128/256 the sine's digits run eaee8744b05ef
  // and then e8764b; element 0 rounds up to end in 5f0, and the excess 0.1789b of a unit becomes
  // -0x1.789b43c9b027dp-58. The correction can be far smaller than its bound, as in the sine of
  // 46/256, so its exponent cannot be assumed from that of element 0.
  double s[2], c[2];
};

// The highest usable index is 202. pi/4 times 256 is about 201.06, so rounding to the nearest step
// gives at most 201, and that holds for angles up to 201.5/256, about 0.7871 against the 0.7854 of
// pi/4. Row 202 is one step of room beyond this, which also covers rounding up. An index of 203
// would read past the end. As with the integer table, a count larger than the number of rows would
// compile and leave zero entries at the end, sine and cosine both 0.
constexpr int fine_step_count = 203;

// The index is k, so the order of the rows carries the angle. Entry 0 is valid here, unlike in the
// integer table, because a double holds cos 0 = 1 exactly. Taking the nearest step leaves a
// remainder of at most 1/512 of either sign: 0.3 times 256 is 76.8, so row 77 stands for
// 0.30078125 and the remainder is -0.00078125. Row 4k has the same angle as row k of the integer
// table, for k from 1 to 50, which gives a way to check one against the other: row 128 here and
// row 32 there both hold the sine and cosine of 0.5.
constexpr fine_step fine_steps[fine_step_count] = {
    {{0x0p+0, 0x0p+0}, {0x1p+0, 0x0p+0}}, // 0/256
    {{0x1.ffffaaaaaeeefp-9, -0x1.2b12b0ce9b237p-65},
     {0x1.ffff000015555p-1, 0x1.27d27df7df7bbp-55}}, // 1/256
    {{0x1.fffeaaaaeeeefp-8, -0x1.e45e2ec67b77cp-62},
     {0x1.fffc000155552p-1, 0x1.f4a01a0196daep-55}}, // 2/256
    {{0x1.7ffdc0010333p-7, -0x1.15efa2be503dbp-61},
     {0x1.fff70006bffep-1, -0x1.9984c57e6cfb8p-55}}, // 3/256
    {{0x1.fffaaaaeeeed5p-7, -0x1.2ab639a9f0776p-63},
     {0x1.fff000155549fp-1, 0x1.28a28a03a5ef3p-55}}, // 4/256
    {{0x1.3ffacab12d517p-6, 0x1.519b3218acccfp-60},
     {0x1.ffe700341529fp-1, -0x1.b3bc25e3e4cb3p-57}}, // 5/256
    {{0x1.7ff7001033255p-6, 0x1.efe2b51527336p-64},
     {0x1.ffdc006bff7e6p-1, 0x1.ae6dae86977bdp-55}}, // 6/256
    {{0x1.bff1b57858e83p-6, 0x1.df20c232a4f03p-60},
     {0x1.ffcf00c8140e9p-1, -0x1.c3e3e857e2d3p-55}}, // 7/256
    {{0x1.ffeaaaeeee86fp-6, -0x1.cd406fb224ae2p-60},
     {0x1.ffc00155527d3p-1, -0x1.3b54492d89b5bp-55}}, // 8/256
    {{0x1.1ff0d03d81efcp-5, 0x1.b74e4aa1f4c7fp-59},
     {0x1.ffaf0222ba3bdp-1, -0x1.426013ff0feb7p-57}}, // 9/256
    {{0x1.3feb2b12d45d5p-5, 0x1.4ec54203d1c11p-60},
     {0x1.ff9c03414a7bap-1, 0x1.991f4be6c59bfp-57}}, // 10/256
    {{0x1.5fe445fd1660fp-5, 0x1.d7a6e37a23793p-59},
     {0x1.ff8704c4021c8p-1, -0x1.d80c59264b631p-57}}, // 11/256
    {{0x1.7fdc01032fba9p-5, -0x1.599bdf46e997ap-59},
     {0x1.ff7006bfdf99fp-1, -0x1.8b3b560648d5fp-56}}, // 12/256
    {{0x1.9fd23c2d680dfp-5, -0x1.70b1a2ba5f59p-60},
     {0x1.ff57094be0f62p-1, 0x1.780a6d6b9aac9p-55}}, // 13/256
    {{0x1.bfc6d78586dacp-5, 0x1.8e4fd03dbf236p-62},
     {0x1.ff3c0c8103a31p-1, 0x1.4856dbddc0e66p-56}}, // 14/256
    {{0x1.dfb9b316f372ap-5, -0x1.b3adb2cd8fe77p-61},
     {0x1.ff1f107a44695p-1, 0x1.2552d1d5613d6p-58}}, // 15/256
    {{0x1.ffaaaeeed4edbp-5, -0x1.2d16d32684b69p-59},
     {0x1.ff0015549f4d3p-1, 0x1.328387b99426fp-55}}, // 16/256
    {{0x1.0fccd58e190ecp-4, -0x1.ef54e5b79b73cp-58},
     {0x1.fedf1b2f0f71dp-1, -0x1.358030423989ep-58}}, // 17/256
    {{0x1.1fc343d808befp-4, -0x1.f3d32e6f3be4fp-58},
     {0x1.febc222a8ef9fp-1, 0x1.7934934f54c77p-58}}, // 18/256
    {{0x1.2fb8925ecc92p-4, -0x1.1aceeb6944bb7p-60},
     {0x1.fe972a6a16e73p-1, -0x1.9b4127ab3d548p-58}}, // 19/256
    {{0x1.3facb12d1755bp-4, -0x1.921915299468bp-58},
     {0x1.fe7034129ef6fp-1, -0x1.cbf4337c96f97p-57}}, // 20/256
    {{0x1.4f9f904ecb8ffp-4, 0x1.6fdd8bf8cda76p-58},
     {0x1.fe473f4b1d7d6p-1, 0x1.a001dd2227ed4p-55}}, // 21/256
    {{0x1.5f911fd10b737p-4, -0x1.0184f02be9102p-58},
     {0x1.fe1c4c3c873ebp-1, -0x1.5a9c9057c4a02p-60}}, // 22/256
    {{0x1.6f814fc248d1fp-4, -0x1.1e7a14e279b6ap-59},
     {0x1.fdef5b11cf45dp-1, -0x1.e833a0863483p-56}}, // 23/256
    {{0x1.7f701032550e4p-4, 0x1.afc2d1800501ap-60},
     {0x1.fdc06bf7e6b9bp-1, 0x1.31902b535f8dbp-55}}, // 24/256
    {{0x1.8f5d5132710c4p-4, 0x1.ae29046de7c88p-61},
     {0x1.fd8f7f1dbcb07p-1, -0x1.c752ecfaa985bp-55}}, // 25/256
    {{0x1.9f4902d55d1f9p-4, 0x1.2696d7eac1dc1p-58},
     {0x1.fd5c94b43ep-1, -0x1.2e768cb4f92f9p-57}}, // 26/256
    {{0x1.af33152f68f8fp-4, 0x1.3f7698bdd23f1p-58},
     {0x1.fd27acee550dbp-1, 0x1.c3f64be936b41p-55}}, // 27/256
    {{0x1.bf1b78568391dp-4, 0x1.e91841dea4cc8p-58},
     {0x1.fcf0c800e99b1p-1, 0x1.ea3d786d186acp-57}}, // 28/256
    {{0x1.cf021c624b168p-4, -0x1.f6aedf73fb13fp-62},
     {0x1.fcb7e622e090ep-1, 0x1.efee620ded043p-55}}, // 29/256
    {{0x1.dee6f16c1cce6p-4, -0x1.50f8e2fb71673p-59},
     {0x1.fc7d078d1bc88p-1, 0x1.075d2447db685p-55}}, // 30/256
    {{0x1.eec9e78f2502bp-4, 0x1.3535175887f66p-60},
     {0x1.fc402c7a79d2cp-1, 0x1.f515d61e3b7d1p-56}}, // 31/256
    {{0x1.feaaeee86ee36p-4, -0x1.afcb2bcc6f03bp-59},
     {0x1.fc015527d5bd3p-1, 0x1.b68f35094efb8p-55}}, // 32/256
    {{0x1.0744fbcb7a34fp-3, -0x1.35f080b446e47p-57},
     {0x1.fbc081d406d54p-1, 0x1.19ca5c619c114p-55}}, // 33/256
    {{0x1.0f3378ddd71d1p-3, 0x1.d8468724f0f9ep-57},
     {0x1.fb7db2bfe0695p-1, 0x1.21dadf4f65ab1p-55}}, // 34/256
    {{0x1.1720e6bcd1c11p-3, -0x1.370a768c28cc9p-57},
     {0x1.fb38e82e3188p-1, -0x1.cd45c28dde5cfp-56}}, // 35/256
    {{0x1.1f0d3d7afceafp-3, -0x1.6ef95099769a5p-57},
     {0x1.faf22263c4bd3p-1, -0x1.52ace133a2769p-58}}, // 36/256
    {{0x1.26f8752c02859p-3, 0x1.99d3f99560e16p-60},
     {0x1.faa961a75fcd7p-1, 0x1.154aedc530b9p-55}}, // 37/256
    {{0x1.2ee285e4ab88fp-3, -0x1.e4d0f05dee058p-57},
     {0x1.fa5ea641c36f2p-1, 0x1.04da6ed17cc7cp-59}}, // 38/256
    {{0x1.36cb67bae7e52p-3, -0x1.2b58c9385fe0dp-59},
     {0x1.fa11f07dab019p-1, 0x1.4c36f0cfac1a2p-55}}, // 39/256
    {{0x1.3eb312c5d66cbp-3, 0x1.47d666b66cb91p-57},
     {0x1.f9c340a7cc428p-1, 0x1.c5b6b063b7462p-55}}, // 40/256
    {{0x1.46997f1dccbd6p-3, 0x1.5772779edaa4cp-61},
     {0x1.f972970ed7014p-1, 0x1.82d46ff943b09p-55}}, // 41/256
    {{0x1.4e7ea4dc5f27bp-3, 0x1.949db2ac072fcp-58},
     {0x1.f91ff40374d01p-1, -0x1.7d03f4d3a9e4cp-57}}, // 42/256
    {{0x1.56627c1c68959p-3, -0x1.c1a626f9f35f9p-57},
     {0x1.f8cb57d848b36p-1, -0x1.e28ca6524cc98p-60}}, // 43/256
    {{0x1.5e44fcfa126f3p-3, -0x1.6f443063f89b6p-57},
     {0x1.f874c2e1eecf6p-1, -0x1.c6514e1332b16p-55}}, // 44/256
    {{0x1.66261f92dc7f2p-3, 0x1.4732388b03388p-58},
     {0x1.f81c3576fc132p-1, -0x1.a210f729d0428p-56}}, // 45/256
    {{0x1.6e05dc05a4d4cp-3, -0x1.32c5c8b81c919p-66},
     {0x1.f7c1afeffde24p-1, -0x1.8f55bc47540b1p-56}}, // 46/256
    {{0x1.75e42a72afa53p-3, 0x1.25101dbbe3de1p-57},
     {0x1.f76532a779bc3p-1, -0x1.cc2b661f73e17p-56}}, // 47/256
    {{0x1.7dc102fbaf2b5p-3, 0x1.5ab50e23c97c3p-59},
     {0x1.f706bdf9ece1cp-1, -0x1.698c80c36dcb4p-55}}, // 48/256
    {{0x1.859c5dc3cb85dp-3, 0x1.bdacb1bb1532ap-58},
     {0x1.f6a65245cbf89p-1, 0x1.21006d1ee0324p-55}}, // 49/256
    {{0x1.8d7632efaa944p-3, -0x1.20fa262cbb953p-57},
     {0x1.f643efeb82acdp-1, 0x1.6b00ac1fe28acp-56}}, // 50/256
    {{0x1.954e7aa577d22p-3, 0x1.add11e2b03481p-57},
     {0x1.f5df974d73509p-1, -0x1.1041b91c41e29p-55}}, // 51/256
    {{0x1.9d252d0cec312p-3, 0x1.9c43d80b1137dp-58},
     {0x1.f57948cff6797p-1, 0x1.e3a0d3e03b1d4p-57}}, // 52/256
    {{0x1.a4fa424f55f0fp-3, 0x1.88fc2611aa255p-57},
     {0x1.f51104d95a9c8p-1, -0x1.1bc67d424373p-55}}, // 53/256
    {{0x1.accdb297a0765p-3, -0x1.9883b57d6cdeap-58},
     {0x1.f4a6cbd1e3a79p-1, 0x1.13df0edaebb57p-55}}, // 54/256
    {{0x1.b49f76125c1fdp-3, 0x1.697d0c986b191p-60},
     {0x1.f43a9e23ca996p-1, -0x1.c057991f742e7p-55}}, // 55/256
    {{0x1.bc6f84edc6199p-3, 0x1.9c1a56a7b0cabp-57},
     {0x1.f3cc7c3b3d16ep-1, -0x1.21a3ad28a3494p-57}}, // 56/256
    {{0x1.c43dd759d02eep-3, -0x1.5bcc2e3046626p-63},
     {0x1.f35c66865cff8p-1, 0x1.7cda41f3feef8p-55}}, // 57/256
    {{0x1.cc0a6588289a3p-3, -0x1.868d09bc87c6bp-57},
     {0x1.f2ea5d753ffedp-1, 0x1.cc4215f56d583p-55}}, // 58/256
    {{0x1.d3d527ac41d38p-3, -0x1.6fa59a447a134p-58},
     {0x1.f2766179ef1c7p-1, -0x1.2932f8987bcb6p-57}}, // 59/256
    {{0x1.db9e15fb5a5dp-3, -0x1.32e20d6cc6fc2p-57},
     {0x1.f20073086649fp-1, 0x1.b940416c1984bp-56}}, // 60/256
    {{0x1.e36528ac848dap-3, -0x1.240b73f3963fep-60},
     {0x1.f188929693ef2p-1, -0x1.81f656ea94ccfp-55}}, // 61/256
    {{0x1.eb2a57f8ae5a3p-3, -0x1.0be06af572cebp-57},
     {0x1.f10ec09c5873bp-1, 0x1.d9072762c1283p-55}}, // 62/256
    {{0x1.f2ed9c1aa91c4p-3, -0x1.6142de810c2b7p-57},
     {0x1.f092fd9385c7ep-1, 0x1.750563a9bed86p-59}}, // 63/256
    {{0x1.faaeed4f31577p-3, -0x1.15d88508e32b8p-57},
     {0x1.f01549f7deea1p-1, 0x1.d3c1e99e5cafdp-55}}, // 64/256
    {{0x1.013721ea7b3e5p-2, 0x1.10fa1d5106315p-56},
     {0x1.ef95a647176b9p-1, -0x1.a2aefc066f251p-55}}, // 65/256
    {{0x1.0515cbf65155cp-2, -0x1.9b8c29dfd8ec7p-56},
     {0x1.ef141300d2f26p-1, -0x1.2aa1b08ded372p-55}}, // 66/256
    {{0x1.08f370ec7138ap-2, -0x1.183d7d425e7ecp-57},
     {0x1.ee9090a6a4bap-1, 0x1.48d59a9171632p-55}}, // 67/256
    {{0x1.0cd00cef36436p-2, -0x1.9fb0a0c93e2b4p-56},
     {0x1.ee0b1fbc0f11cp-1, -0x1.bfd2380bbc3b1p-59}}, // 68/256
    {{0x1.10ab9c2204c59p-2, -0x1.843c6295a07bfp-56},
     {0x1.ed83c0c682d9p-1, 0x1.8605a9115beaep-57}}, // 69/256
    {{0x1.14861aa94ddebp-2, -0x1.be881b5b615a4p-57},
     {0x1.ecfa744d5efa1p-1, -0x1.56d0a4af541dp-58}}, // 70/256
    {{0x1.185f84aa9359bp-2, -0x1.5486ede74dbb2p-57},
     {0x1.ec6f3ad9efe2ap-1, -0x1.0bc0bfbb6aeaap-55}}, // 71/256
    {{0x1.1c37d64c6b876p-2, 0x1.46076fe0dcff4p-56},
     {0x1.ebe214f76efa8p-1, -0x1.02f9f12ba543ep-55}}, // 72/256
    {{0x1.200f0bb68518p-2, 0x1.31bdc968ef588p-57},
     {0x1.eb53033302187p-1, -0x1.40e3e817e1641p-56}}, // 73/256
    {{0x1.23e52111aaf36p-2, -0x1.4f080334eff18p-56},
     {0x1.eac2061bbaf4fp-1, 0x1.2c1d53e94658dp-57}}, // 74/256
    {{0x1.27ba1287c8102p-2, -0x1.0fb418a5581bp-59},
     {0x1.ea2f1e42969b4p-1, -0x1.bd66b6627d017p-55}}, // 75/256
    {{0x1.2b8ddc43eb49fp-2, 0x1.1553899f2d807p-57},
     {0x1.e99a4c3a7cd83p-1, -0x1.2264b1bc53ce8p-55}}, // 76/256
    {{0x1.2f607a724b365p-2, 0x1.70f6b47bd3fc4p-56},
     {0x1.e90390983fa78p-1, -0x1.28954c7f8dd8fp-55}}, // 77/256
    {{0x1.3331e94049f87p-2, 0x1.e0cb6b40c302cp-56},
     {0x1.e86aebf29a9edp-1, 0x1.9397afdbb58a7p-55}}, // 78/256
    {{0x1.370224dc7913dp-2, -0x1.badca2c0c47dp-57},
     {0x1.e7d05ee232573p-1, -0x1.c4621b65d22fbp-55}}, // 79/256
    {{0x1.3ad129769d3d8p-2, 0x1.03d550487839ap-63},
     {0x1.e733ea0193d4p-1, -0x1.6428b3546ce13p-55}}, // 80/256
    {{0x1.3e9ef33fb22cbp-2, -0x1.cd85ab33f11b4p-58},
     {0x1.e6958ded33e8ep-1, -0x1.a2d4a62b00c99p-59}}, // 81/256
    {{0x1.426b7e69ee697p-2, -0x1.f09c75705c59fp-56},
     {0x1.e5f54b436e9dp-1, 0x1.7eb0fd02fc8bcp-55}}, // 82/256
    {{0x1.4636c728c71a8p-2, -0x1.3e9c8df9261a7p-57},
     {0x1.e55322a4868cep-1, -0x1.ff59bf4b08084p-55}}, // 83/256
    {{0x1.4a00c9b0f3d2p-2, 0x1.823ba6bb08eadp-56},
     {0x1.e4af14b2a449cp-1, -0x1.68ca02e8a6833p-55}}, // 84/256
    {{0x1.4dc982387258bp-2, -0x1.57b6fc37e14d8p-56},
     {0x1.e4092211d5b7ep-1, 0x1.bc7573acc79e9p-56}}, // 85/256
    {{0x1.5190ecf68a77ap-2, 0x1.b357155eef0f3p-56},
     {0x1.e3614b680d6a5p-1, -0x1.27793aa015237p-56}}, // 86/256
    {{0x1.55570623d1c18p-2, 0x1.4cdaa70975dbep-59},
     {0x1.e2b7915d21fccp-1, 0x1.3149be81a8fd3p-55}}, // 87/256
    {{0x1.591bc9fa2f597p-2, 0x1.7c74bac3fe0cbp-57},
     {0x1.e20bf49acd6c1p-1, -0x1.660aec7ef636bp-58}}, // 88/256
    {{0x1.5cdf34b4dfb98p-2, 0x1.7458b493a1d2p-56},
     {0x1.e15e75ccac6c3p-1, 0x1.3261811c2a8d6p-55}}, // 89/256
    {{0x1.60a1429078775p-2, 0x1.b1fd80ba89133p-58},
     {0x1.e0af15a03dbcep-1, 0x1.fe8e702771ae6p-58}}, // 90/256
    {{0x1.6461efcaec077p-2, -0x1.94dc7178bd734p-56},
     {0x1.dffdd4c4e17bep-1, 0x1.51415af290396p-55}}, // 91/256
    {{0x1.682138a38d7f7p-2, -0x1.d889202444aadp-56},
     {0x1.df4ab3ebd875ep-1, -0x1.e2d8a7e6736c4p-55}}, // 92/256
    {{0x1.6bdf195b1456ap-2, -0x1.1c05d4d4179b8p-57},
     {0x1.de95b3c84374dp-1, 0x1.8b4bf71c7de42p-55}}, // 93/256
    {{0x1.6f9b8e33a0255p-2, 0x1.42bc14ee9da0dp-56},
     {0x1.ddded50f228d6p-1, -0x1.e80c8d42ba2bfp-57}}, // 94/256
    {{0x1.73569370bc62bp-2, 0x1.bf3442bdd527ep-56},
     {0x1.dd26187754695p-1, 0x1.f16517d83bbcap-56}}, // 95/256
    {{0x1.7710255764214p-2, -0x1.6ead7314bb6cep-57},
     {0x1.dc6b7eb995912p-1, 0x1.4b364776dcd35p-58}}, // 96/256
    {{0x1.7ac8402e05c9bp-2, 0x1.a39e39ea9f25cp-56},
     {0x1.dbaf08907fb2fp-1, 0x1.9a5395924f2ffp-55}}, // 97/256
    {{0x1.7e7ee03c86d4ep-2, -0x1.b63bcdabf5af2p-56},
     {0x1.daf0b6b888e83p-1, 0x1.a249e2b5e5ceap-55}}, // 98/256
    {{0x1.823401cc47836p-2, -0x1.08091b8d964c7p-56},
     {0x1.da3089f002f9p-1, -0x1.15b9a62d60141p-55}}, // 99/256
    {{0x1.85e7a12826949p-2, 0x1.8a40e9b5facep-56},
     {0x1.d96e82f71a9dcp-1, 0x1.ff61bd5d2039dp-55}}, // 100/256
    {{0x1.8999ba9c84fbap-2, 0x1.c1fef1753c7bfp-59},
     {0x1.d8aaa28fd6bf6p-1, -0x1.d74eb5f28a765p-55}}, // 101/256
    {{0x1.8d4a4a774992fp-2, 0x1.44a02ea766326p-56},
     {0x1.d7e4e97e17b4ap-1, -0x1.3b770352bed94p-57}}, // 102/256
    {{0x1.90f94d07e4ce8p-2, 0x1.32c8fb2f2ea25p-56},
     {0x1.d71d5887967eep-1, -0x1.516e003d9dd64p-58}}, // 103/256
    {{0x1.94a6be9f546c5p-2, -0x1.69ce13e683f58p-56},
     {0x1.d653f073e404p-1, -0x1.76236434bec37p-55}}, // 104/256
    {{0x1.98529b9027235p-2, -0x1.70c0c231d4808p-56},
     {0x1.d588b20c6846ep-1, -0x1.bef54b0f32a77p-55}}, // 105/256
    {{0x1.9bfce02e8051p-2, 0x1.09e39a320b0a4p-56},
     {0x1.d4bb9e1c619ep-1, 0x1.f34bb77858f61p-55}}, // 106/256
    {{0x1.9fa588d01ba55p-2, -0x1.6aa35ae5de16ap-59},
     {0x1.d3ecb570e3e87p-1, 0x1.8b4d9843b2bf5p-55}}, // 107/256
    {{0x1.a34c91cc50ccap-2, -0x1.a310e3b50cecdp-58},
     {0x1.d31bf8d8d7c06p-1, 0x1.e60dd3089cbddp-56}}, // 108/256
    {{0x1.a6f1f77c1718ap-2, 0x1.e7b0a3486494fp-56},
     {0x1.d2496924f9ac7p-1, 0x1.f17673d6927ffp-55}}, // 109/256
    {{0x1.aa95b63a09277p-2, -0x1.6293eb13c0381p-57},
     {0x1.d1750727d94fp-1, 0x1.0d52b1ec1a48ep-55}}, // 110/256
    {{0x1.ae37ca626888ap-2, 0x1.2d294cf918262p-57},
     {0x1.d09ed3b5d8937p-1, 0x1.a8d847bc2c5bbp-55}}, // 111/256
    {{0x1.b1d8305321617p-2, -0x1.ae242cb99f519p-56},
     {0x1.cfc6cfa52ad9fp-1, 0x1.8b5b5508f2a0dp-55}}, // 112/256
    {{0x1.b576e46bce0e6p-2, 0x1.beb8a2f9cde89p-56},
     {0x1.ceecfbcdd4213p-1, 0x1.b682a76d7e904p-60}}, // 113/256
    {{0x1.b913e30dbac43p-2, -0x1.e38ad2f6c3ff1p-56},
     {0x1.ce115909a82e5p-1, 0x1.1f139bb31109ap-55}}, // 114/256
    {{0x1.bcaf289be92ddp-2, 0x1.8b06e5fb8daacp-56},
     {0x1.cd33e83449b34p-1, 0x1.61068cd16da9fp-57}}, // 115/256
    {{0x1.c048b17b140a3p-2, 0x1.19fe6757e9fa7p-57},
     {0x1.cc54aa2b2972ep-1, 0x1.4ee162ba83a98p-57}}, // 116/256
    {{0x1.c3e07a11b2c6ep-2, -0x1.76c26153de447p-57},
     {0x1.cb739fcd8563cp-1, -0x1.7e793b55ea6a2p-55}}, // 117/256
    {{0x1.c7767ec7fd19ep-2, -0x1.eb14d1a3d5826p-58},
     {0x1.ca90c9fc67d0bp-1, -0x1.46a81485e3462p-57}}, // 118/256
    {{0x1.cb0abc07ee997p-2, -0x1.2d6ebfce7c05p-56},
     {0x1.c9ac299aa677fp-1, 0x1.7560844703578p-55}}, // 119/256
    {{0x1.ce9d2e3d4a51fp-2, -0x1.2fc8a12dae298p-57},
     {0x1.c8c5bf8ce1a84p-1, 0x1.ab3d1a1590123p-56}}, // 120/256
    {{0x1.d22dd1d59e5a4p-2, -0x1.3a439e78d544p-57},
     {0x1.c7dd8cb9835c3p-1, -0x1.dd23c3aa785f7p-55}}, // 121/256
    {{0x1.d5bca34047661p-2, 0x1.28a44a75fc29cp-56},
     {0x1.c6f39208be53bp-1, -0x1.741dbfbaadb42p-55}}, // 122/256
    {{0x1.d9499eee7456bp-2, 0x1.40792a7dee83dp-59},
     {0x1.c607d0648d2c1p-1, -0x1.2169fa0e8ce47p-56}}, // 123/256
    {{0x1.dcd4c15329c9ap-2, 0x1.0d4c6e171fd9ap-56},
     {0x1.c51a48b8b175ep-1, -0x1.1bbb43b9aa88p-57}}, // 124/256
    {{0x1.e05e06e345a5dp-2, 0x1.0f838535e3a93p-57},
     {0x1.c42afbf2b2c93p-1, -0x1.f2a77b07f14e6p-57}}, // 125/256
    {{0x1.e3e56c1582a69p-2, -0x1.0a4821099f88fp-58},
     {0x1.c339eb01ddd81p-1, -0x1.caaf5ee82c5cp-55}}, // 126/256
    {{0x1.e76aed627be4ep-2, 0x1.8937d7fe3f57fp-56},
     {0x1.c24716d7437f3p-1, -0x1.4874850e5d927p-56}}, // 127/256
    {{0x1.eaee8744b05fp-2, -0x1.789b43c9b027dp-58},
     {0x1.c1528065b7d5p-1, -0x1.892111312e828p-55}}, // 128/256
    {{0x1.ee703638867dap-2, -0x1.3872f1aaf5cbdp-56},
     {0x1.c05c28a1d1369p-1, 0x1.f9a1ac93aee95p-55}}, // 129/256
    {{0x1.f1eff6bc4f97bp-2, 0x1.17212f8a7525cp-56},
     {0x1.bf641081e7536p-1, 0x1.b7bd71628a9a1p-55}}, // 130/256
    {{0x1.f56dc5504b742p-2, 0x1.a18434fc65e81p-56},
     {0x1.be6a38fe1236ap-1, 0x1.fdab7587b02acp-56}}, // 131/256
    {{0x1.f8e99e76abc97p-2, 0x1.9d950af2d00a3p-58},
     {0x1.bd6ea310294f5p-1, 0x1.31bbcc88c109dp-56}}, // 132/256
    {{0x1.fc637eb397bb8p-2, 0x1.d8f507b2ea243p-56},
     {0x1.bc714fb3c2766p-1, 0x1.eb19c8a06c31p-56}}, // 133/256
    {{0x1.ffdb628d2f57ap-2, 0x1.f4a992e905b6ap-57},
     {0x1.bb723fe630f32p-1, 0x1.72bd2452d0a39p-56}}, // 134/256
    {{0x1.01a8a345c7871p-1, 0x1.a6deb08435eep-55},
     {0x1.ba7174a6847dep-1, -0x1.defb28953f677p-60}}, // 135/256
    {{0x1.0362939c69955p-1, -0x1.2d8cd78397b01p-55},
     {0x1.b96eeef58840ep-1, 0x1.45a3cc78fadep-58}}, // 136/256
    {{0x1.051b80908da4ap-1, 0x1.f7686b96f8f0ep-57},
     {0x1.b86aafd5c1d79p-1, 0x1.a6cc07549db15p-55}}, // 137/256
    {{0x1.06d3686946e5bp-1, 0x1.3f5ae4538ff1bp-55},
     {0x1.b764b84b704c2p-1, -0x1.f5848c21b389bp-55}}, // 138/256
    {{0x1.088a496eada47p-1, 0x1.e07780127666dp-56},
     {0x1.b65d095c8b12ep-1, 0x1.1d33cb4db26bdp-56}}, // 139/256
    {{0x1.0a4021e9e1001p-1, -0x1.6f643a13914f6p-55},
     {0x1.b553a410c104ep-1, 0x1.8ff7947027a15p-58}}, // 140/256
    {{0x1.0bf4f02508a1cp-1, 0x1.da0ced695fe43p-57},
     {0x1.b44889717757cp-1, 0x1.b17c0070c2815p-61}}, // 141/256
    {{0x1.0da8b26b5672ep-1, -0x1.a58def0bee909p-55},
     {0x1.b33bba89c8948p-1, 0x1.ea6a51d1f6ca9p-55}}, // 142/256
    {{0x1.0f5b670908515p-1, 0x1.a7ed13e5fbb05p-56},
     {0x1.b22d3866838c8p-1, -0x1.6e9a5f4ff5b7dp-59}}, // 143/256
    {{0x1.110d0c4b69c3bp-1, 0x1.d918998809981p-55},
     {0x1.b11d04162a4c6p-1, 0x1.1dd561efbc0c2p-56}}, // 144/256
    {{0x1.12bda080d5abcp-1, 0x1.d3a97fee7e959p-55},
     {0x1.b00b1ea8f10dep-1, -0x1.958d71955fb3fp-55}}, // 145/256
    {{0x1.146d21f8b7f82p-1, 0x1.bf9535e2739a8p-56},
     {0x1.aef78930bd275p-1, -0x1.f836279746f94p-56}}, // 146/256
    {{0x1.161b8f038f54ep-1, -0x1.c5ee5cde48178p-58},
     {0x1.ade244c123f9fp-1, 0x1.8d3fc4dfa0f9cp-55}}, // 147/256
    {{0x1.17c8e5f2eedbp-1, 0x1.35e57102e2488p-57},
     {0x1.accb526f69de5p-1, 0x1.8fb6a8dd6b6ccp-55}}, // 148/256
    {{0x1.197525197fbefp-1, 0x1.810a2d8e3468ap-57},
     {0x1.abb2b352810eep-1, 0x1.db59f6f843f91p-55}}, // 149/256
    {{0x1.1b204acb02fddp-1, -0x1.f190c70cbb5fep-58},
     {0x1.aa98688308913p-1, -0x1.b83d607cd5072p-63}}, // 150/256
    {{0x1.1cca555c5309bp-1, -0x1.fc53db3120a83p-58},
     {0x1.a97c731b4b1d2p-1, 0x1.1245d6144e0cdp-56}}, // 151/256
    {{0x1.1e7343236574cp-1, 0x1.22a3fa4f41d5ap-56},
     {0x1.a85ed4373e02dp-1, 0x1.9be06385ec792p-57}}, // 152/256
    {{0x1.201b12774c9b6p-1, -0x1.d31fe293d1034p-59},
     {0x1.a73f8cf4800e8p-1, -0x1.c372ed4bdefbfp-57}}, // 153/256
    {{0x1.21c1c1b0394cfp-1, 0x1.e5b324b23aa31p-58},
     {0x1.a61e9e72586afp-1, 0x1.58330e2fd453fp-55}}, // 154/256
    {{0x1.23674f277c73cp-1, 0x1.87167f61285ffp-56},
     {0x1.a4fc09d1b5825p-1, -0x1.4cce741fb33a5p-55}}, // 155/256
    {{0x1.250bb93788bbbp-1, 0x1.ea3d02457bccep-56},
     {0x1.a3d7d0352bdcfp-1, -0x1.68dbaeca19669p-55}}, // 156/256
    {{0x1.26aefe3bf437cp-1, -0x1.657b40100c3a6p-60},
     {0x1.a2b1f2c0f4ffp-1, 0x1.c9fe748eedc9cp-56}}, // 157/256
    {{0x1.28511c917a067p-1, -0x1.01df1d9a16b7p-55},
     {0x1.a18a729aee445p-1, 0x1.95e25736c0357p-60}}, // 158/256
    {{0x1.29f21295fbf51p-1, -0x1.6bd333b0b0cbbp-55},
     {0x1.a06150ea97ba3p-1, 0x1.bc4a6cdcbf214p-55}}, // 159/256
    {{0x1.2b91dea88421ep-1, -0x1.fa371db216abp-55},
     {0x1.9f368ed912f85p-1, -0x1.1d200c5791606p-55}}, // 160/256
    {{0x1.2d307f29469cfp-1, 0x1.ba5fe5f921e0bp-56},
     {0x1.9e0a2d9121f73p-1, -0x1.5e7ba2bd64f0ap-56}}, // 161/256
    {{0x1.2ecdf279a3082p-1, 0x1.d3557e0e7e37ep-55},
     {0x1.9cdc2e3f25e5cp-1, 0x1.3f99112993f62p-55}}, // 162/256
    {{0x1.306a36fc26359p-1, -0x1.21305ba6473abp-55},
     {0x1.9bac92111dfcep-1, 0x1.0ce9c6f353e9ap-55}}, // 163/256
    {{0x1.32054b148bc4fp-1, 0x1.f6b42095a135bp-55},
     {0x1.9a7b5a36a6514p-1, 0x1.722cfcc9fa7a9p-55}}, // 164/256
    {{0x1.339f2d27bfc05p-1, -0x1.ddf4717254e6fp-55},
     {0x1.994887e0f6a3fp-1, 0x1.0be6cea471d02p-56}}, // 165/256
    {{0x1.3537db9be0367p-1, 0x1.b327e7af040fp-57},
     {0x1.98141c42e131p-1, 0x1.d1ff80488f08dp-55}}, // 166/256
    {{0x1.36cf54d83ed56p-1, 0x1.6e1f20c8b5b7dp-57},
     {0x1.96de1890d17cep-1, 0x1.caa25dc8e6991p-55}}, // 167/256
    {{0x1.386597456282bp-1, -0x1.10fada93b07a8p-56},
     {0x1.95a67e00cb1fdp-1, -0x1.0befda21f862dp-55}}, // 168/256
    {{0x1.39faa14d08f31p-1, -0x1.cd164b88ce902p-57},
     {0x1.946d4dca688fcp-1, 0x1.02c6f2978af1dp-55}}, // 169/256
    {{0x1.3b8e715a2840ap-1, -0x1.97653a7d2f07ap-56},
     {0x1.93328926d9e92p-1, -0x1.bb77003600cdap-55}}, // 170/256
    {{0x1.3d2105d8f07fep-1, 0x1.1602a42d4b3d4p-57},
     {0x1.91f63150e3b52p-1, -0x1.80bd33fb3df2ep-57}}, // 171/256
    {{0x1.3eb25d36cd53ap-1, -0x1.be570e1570fcp-58},
     {0x1.90b84784ddaf7p-1, -0x1.0feb10ab93b87p-56}}, // 172/256
    {{0x1.404275e2677f7p-1, -0x1.f859aade89fd2p-56},
     {0x1.8f78cd00b1899p-1, -0x1.d5d3da9ac3dd3p-58}}, // 173/256
    {{0x1.41d14e4ba679p-1, 0x1.4608fd287ecf5p-55},
     {0x1.8e37c303d9ad1p-1, -0x1.463a4b53d4bf8p-57}}, // 174/256
    {{0x1.435ee4e3b1f86p-1, 0x1.fd05667361565p-55},
     {0x1.8cf52acf5ffcp-1, 0x1.eb45b71ac7cc5p-56}}, // 175/256
    {{0x1.44eb381cf386bp-1, -0x1.3ed6c1e6a5505p-55},
     {0x1.8bb105a5dc9p-1, 0x1.863e03e9474c1p-55}}, // 176/256
    {{0x1.4676466b180b9p-1, 0x1.d4f2a623cabd3p-56},
     {0x1.8a6b54cb74779p-1, 0x1.754938eccac38p-55}}, // 177/256
    {{0x1.48000e431159fp-1, -0x1.b194a7463ed1p-55},
     {0x1.89241985d871fp-1, 0x1.c48d9c413ed84p-55}}, // 178/256
    {{0x1.49888e1b17ba8p-1, 0x1.85f236b9ef692p-56},
     {0x1.87db551c43a98p-1, 0x1.cc790421e159ap-58}}, // 179/256
    {{0x1.4b0fc46aab761p-1, 0x1.0da05738cc59cp-61},
     {0x1.869108d77a6c6p-1, 0x1.338ffe2bfe9ddp-56}}, // 180/256
    {{0x1.4c95afaa965d9p-1, 0x1.99f87b905eef7p-55},
     {0x1.85453601c8e3ep-1, -0x1.8826853e7560ap-57}}, // 181/256
    {{0x1.4e1a4e54ed51bp-1, -0x1.a492f89b7c76ap-55},
     {0x1.83f7dde701cap-1, -0x1.152cf609bc6e8p-59}}, // 182/256
    {{0x1.4f9d9ee511c85p-1, 0x1.2ed6c74c625f7p-55},
     {0x1.82a901d47d1dcp-1, 0x1.7cbb4128c4c1ep-55}}, // 183/256
    {{0x1.511f9fd7b351cp-1, -0x1.5c0e861c48831p-55},
     {0x1.8158a31916d5dp-1, -0x1.de8b90b8228dep-57}}, // 184/256
    {{0x1.52a04faad11b6p-1, 0x1.07d7bd78bcb9cp-55},
     {0x1.8006c3052d917p-1, 0x1.aa8fb560a8d95p-55}}, // 185/256
    {{0x1.541facddbb724p-1, 0x1.232c28520d391p-56},
     {0x1.7eb362eaa1488p-1, 0x1.a1d65a4a5959fp-58}}, // 186/256
    {{0x1.559db5f115436p-1, -0x1.7229f7edd605p-56},
     {0x1.7d5e841cd1f93p-1, 0x1.ba5492fa6d189p-58}}, // 187/256
    {{0x1.571a6966d59b3p-1, 0x1.c843b4d0fb197p-58},
     {0x1.7c0827f09e54fp-1, -0x1.c73d6d72aee68p-57}}, // 188/256
    {{0x1.5895c5c24923bp-1, 0x1.b97f22c957c4fp-55},
     {0x1.7ab04fbc626b6p-1, 0x1.36a41f9c8150ap-55}}, // 189/256
    {{0x1.5a0fc98813a12p-1, -0x1.d82e2b7d4227bp-55},
     {0x1.7956fcd7f6543p-1, -0x1.ab276e9d45ae4p-55}}, // 190/256
    {{0x1.5b88733e316d1p-1, -0x1.077c33cd5e751p-55},
     {0x1.77fc309cacd6ep-1, 0x1.a61550088db65p-58}}, // 191/256
    {{0x1.5cffc16bf8f0dp-1, 0x1.96cb370eb578ap-55},
     {0x1.769fec655211fp-1, -0x1.827d5cf8c68c5p-57}}, // 192/256
    {{0x1.5e75b29a1c1dfp-1, 0x1.c266e6544ba29p-55},
     {0x1.7542318e2a1fap-1, 0x1.da5b28e9eb3b9p-55}}, // 193/256
    {{0x1.5fea4552a9e57p-1, 0x1.0b6cef7ee20b7p-55},
     {0x1.73e30174efba1p-1, -0x1.5d3ae3d94ad5fp-57}}, // 194/256
    {{0x1.615d78210faddp-1, -0x1.e3827d0c03315p-56},
     {0x1.72825d78d2dd2p-1, -0x1.5c7ee90b400a9p-55}}, // 195/256
    {{0x1.62cf49921ac79p-1, -0x1.edd9855b6241ap-55},
     {0x1.712046fa77678p-1, 0x1.425b0a5029c81p-55}}, // 196/256
    {{0x1.643fb833f9e07p-1, -0x1.4a1c5cd0442cdp-57},
     {0x1.6fbcbf5bf3ba2p-1, 0x1.eaec3811b3b5dp-55}}, // 197/256
    {{0x1.65aec2963e755p-1, 0x1.126f96b71053cp-55},
     {0x1.6e57c800cf55ep-1, 0x1.60286dedbd0a6p-55}}, // 198/256
    {{0x1.671c6749de429p-1, -0x1.57b95de1e1fdfp-55},
     {0x1.6cf1624e01782p-1, 0x1.d2f32a51e82e8p-56}}, // 199/256
    {{0x1.6888a4e134b2fp-1, -0x1.6b7d37644d5e6p-55},
     {0x1.6b898fa9efb5dp-1, 0x1.15ac786ccf4b2p-56}}, // 200/256
    {{0x1.69f379f0044d7p-1, 0x1.d89d29f8584f8p-55},
     {0x1.6a20517c6c95p-1, 0x1.a6fd059b9724cp-55}}, // 201/256
    {{0x1.6b5ce50b7821ap-1, -0x1.5d5158f702e0fp-57},
     {0x1.68b5a92eb6253p-1, -0x1.9a91ad985f89cp-55}}, // 202/256
};

} // namespace trig_tables
} // namespace tavrim
