// The chart a language model makes of "upper right six, buccal three two three", in the
// shape the perio prompt asks for: the one dictation the stand-ins and the tests script.
export const UPPER_RIGHT_SIX_CHART = {
  sections: [
    {
      jaw: "upper",
      type: "poc",
      location: "buccal",
      measurements: [{ tooth: 16, values: [3, 2, 3], bleeding: [], suppuration: [] }],
    },
  ],
  mobility: [],
  missing_teeth: [],
  warnings: [],
};

// The demo's dictation, long enough to watch and to stop: the upper jaw's buccal pockets,
// three two three on every tooth from seventeen to twenty-seven (the demo patient has no
// wisdom teeth).
export const UPPER_BUCCAL_DICTATION = "Upper buccal, seventeen to twenty-seven, three two three on each tooth.";
export const UPPER_BUCCAL_CHART = {
  sections: [
    {
      jaw: "upper",
      type: "poc",
      location: "buccal",
      measurements: [17, 16, 15, 14, 13, 12, 11, 21, 22, 23, 24, 25, 26, 27].map((tooth) => ({
        tooth,
        values: [3, 2, 3],
        bleeding: [],
        suppuration: [],
      })),
    },
  ],
  mobility: [],
  missing_teeth: [],
  warnings: [],
};
